// The folder rules of the product's path texts. Texts are kept as the data gives them; "\" and
// "/" both separate folders, and a separator added is the one the text already uses (its last
// one), a backslash when it has none.
#pragma once

#include <string>
#include <string_view>

// `text` followed by its separator when it is not empty and does not end in a separator;
// an empty text stays empty.
std::u16string WithFolderSeparator(std::u16string_view text);

// The folder of a file's path text: the text up to and including its last separator, or ".\"
// when it has none (an empty text included).
std::u16string FolderOfPath(std::u16string_view text);
