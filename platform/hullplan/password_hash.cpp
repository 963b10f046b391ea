#include "platform/hullplan/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "platform/hullplan/hullplan.h"
#include "platform/win32/text.h"

namespace Hullplan {

namespace {

// crypt_data is large (about 32 KiB): never on the stack of a GUI callback.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

bool ConstantTimeEqual(const std::string& a, const char* b) {
  const std::size_t lb = std::strlen(b);
  if (a.size() != lb) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < lb; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// crypt(3) takes passphrases shorter than CRYPT_MAX_PASSPHRASE_SIZE bytes. A longer one is
// first folded, chunk by chunk, through SHA-256-crypt with a fixed salt into a short digest,
// which is then hashed as any passphrase is: every password can be stored, and a long one
// is checked whole, not cut. Shorter passphrases go to crypt(3) unchanged. Empty on failure.
std::string Passphrase(const std::string& text, crypt_data& data) {
  if (text.size() < CRYPT_MAX_PASSPHRASE_SIZE) return text;
  constexpr std::size_t kChunk = 384;
  constexpr char kFoldSetting[] = "$5$rounds=1000$norrikfold$";
  std::string digest;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    const std::string input = "fold:" + digest + text.substr(at, kChunk);
    const char* folded = crypt_rn(input.c_str(), kFoldSetting, &data, sizeof(crypt_data));
    if (!folded || folded[0] == '*') return {};
    digest = folded + std::strlen(kFoldSetting);
  }
  return "long:" + digest;
}

}  // namespace

std::u16string HashPassword(const std::u16string& password) {
  if (password.empty()) return {};
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // A count of 0 asks for the library's default cost; a null random source for its own.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof(salt)))
    RaiseError(E_FAIL, u"No password salt could be made.");
  auto data = NewCryptData();
  const std::string text = Passphrase(norrik::Utf16ToUtf8(password), *data);
  const char* hash = text.empty() ? nullptr : crypt_rn(text.c_str(), salt, data.get(), sizeof(crypt_data));
  if (!hash || hash[0] == '*') RaiseError(E_FAIL, u"The password could not be hashed.");
  return norrik::Utf8ToUtf16(hash);
}

bool PasswordMatches(const std::u16string& password, const std::u16string& hash) {
  if (password.empty() || hash.empty()) return false;
  auto data = NewCryptData();
  const std::string stored = norrik::Utf16ToUtf8(hash);
  const std::string text = Passphrase(norrik::Utf16ToUtf8(password), *data);
  if (text.empty()) return false;
  const char* computed = crypt_rn(text.c_str(), stored.c_str(), data.get(), sizeof(crypt_data));
  if (!computed || computed[0] == '*') return false;
  return ConstantTimeEqual(stored, computed);
}

}  // namespace Hullplan
