/*
 * Exercises the file-backed store through its COM interfaces, with node files written into a
 * temporary root. The fixture registers the server and creates one INodeFactory per test; tests
 * then write files, open a node by identifier and walk it with ChildNodes and PairText. Some tests
 * change the files between listing the children and reading their pairs, so the order of those
 * steps matters. The cases cover child order, line parsing, the size limit, links and refused
 * arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/knobstore/knobstore.h"
#include "platform/knobstore/tests/store_walk.h"
#include "testing/temp_root.h"

using norrik::testing::ChildNodes;
using norrik::testing::PairText;
using norrik::testing::TempRoot;

// Declared by hand so that SetUp can register the server in the test's own process before creating
// the class.
extern "C" HRESULT DllRegisterServer();

namespace {

constexpr char16_t kProducts[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";

// The factory is created after registration, which is what lets CoCreateInstance find the class by
// its CLSID.
class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(factory_.CoCreateInstance(__uuidof(KnobstoreLib::NodeFactory)), S_OK);
  }
  void TearDown() override {
    // Released by hand because the member's destructor would run only after CoUninitialize, when
    // COM is already closed for this thread.
    factory_.Release();
    CoUninitialize();
  }
  CComPtr<IConfigNode> Open(const char16_t* id) {
    CComPtr<IConfigNode> node;
    CComBSTR bstr(id);
    EXPECT_EQ(factory_->NodeFromID(bstr, arRead, &node), S_OK);
    return node;
  }
  // The folder is spelled with "11D4" while kProducts has "11d4", so each test that opens
  // kProducts after writing here also relies on the look-up ignoring case.
  void WriteNode(const std::string& file, const std::string& content) {
    root_.Write("knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/" + file, content);
  }

  TempRoot root_;
  CComPtr<INodeFactory> factory_;
};

// The files are written out of order, and the decoys each break one condition: a name without
// .conf, a folder named like a node file, and a symbolic link. The decoys numbered 05 and 15 would
// show up among the first children if they were followed.
TEST_F(FileStore, ChildrenAreTheConfFilesInByteOrderOfTheirNames) {
  WriteNode("20-copperline.conf", "Name=copper\n");
  WriteNode("10-lightwave.conf", "Name=light\n");
  WriteNode("30-Packet.conf", "Name=packet\n");
  WriteNode("README.txt", "Name=readme\n");
  WriteNode("05-folder.conf/x", "");
  const std::string folder = root_.path() + "/knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}";
  ASSERT_EQ(symlink("/etc/passwd", (folder + "/15-link.conf").c_str()), 0);

  // The identifier is the one the model server writes, "11d4" in lower case: the folder is
  // found ignoring case.
  CComPtr<IConfigNode> products = Open(kProducts);
  // Starts as a failure so that the S_FALSE expected below must come from the walk reaching its
  // end.
  HRESULT last = E_FAIL;
  auto children = ChildNodes(products, &last);
  EXPECT_EQ(last, S_FALSE);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(PairText(children[0], u"Name"), u"light");
  EXPECT_EQ(PairText(children[1], u"Name"), u"copper");
  EXPECT_EQ(PairText(children[2], u"Name"), u"packet");
}

TEST_F(FileStore, MissingFolderIsANodeWithoutChildren) {
  CComPtr<IConfigNode> node = Open(u"{B9621663-F2CA-4e47-95AB-9413B3B98638}");
  ASSERT_TRUE(node);
  HRESULT last = E_FAIL;
  EXPECT_TRUE(ChildNodes(node, &last).empty());
  EXPECT_EQ(last, S_FALSE);
  EXPECT_EQ(PairText(node, u"UnitTypeData"), u"");
  // The temporary root got no files in this test, so a knobstore folder found here would have been
  // made by the reads above.
  struct stat st {};
  EXPECT_NE(stat((root_.path() + "/knobstore").c_str(), &st), 0) << "reading must create nothing";
}

// The cases follow the odd lines: "Expression=a=b =c " splits at the first "=" and keeps its
// trailing space, and the later "localpath" loses to "LocalPath". In "Broken", 0xC3 needs a
// continuation byte but meets "(", so it becomes U+FFFD while "(" survives; 0xFF is never valid
// UTF-8 and becomes another.
TEST_F(FileStore, PairsAreTheNameValueLinesOfTheFile) {
  WriteNode("10-p.conf",
            "# a comment=not a pair\n"
            "\n"
            "LocalPath=C:\\Program Files\\Lumetra\\Light\n"
            "no equals sign here\n"
            "Expression=a=b =c \n"
            "localpath=second spelling loses\n"
            "Windows=line ending\r\n"
            "Broken=\xC3(\xFF\n"
            "Empty=\n"
            "Last=without newline");
  CComPtr<IConfigNode> product = ChildNodes(Open(kProducts))[0];
  struct Case {
    const char16_t* name;
    std::u16string value;
  } cases[] = {
      {u"LocalPath", u"C:\\Program Files\\Lumetra\\Light"},
      {u"LOCALPATH", u"C:\\Program Files\\Lumetra\\Light"},
      {u"Expression", u"a=b =c "},
      {u"Windows", u"line ending"},
      {u"Broken", u"\uFFFD(\uFFFD"},
      {u"Empty", u""},
      {u"Last", u"without newline"},
      {u"Missing", u""},
      {u"# a comment", u""},
      {u"no equals sign here", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(PairText(product, c.name), c.value) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)).c_str();
}

// A node file over the limit, or one swapped after the listing for what cannot be read (a
// named pipe nobody writes to, a folder, a link to an endless device), fails at once: the
// checks hold for root too, whom access rights do not stop.
TEST_F(FileStore, FileOverOneMebibyteOrUnreadableFailsPairs) {
  // The name line is 9 bytes, which makes the file 1048585 bytes, 9 over the limit.
  WriteNode("10-big.conf", "Name=big\n" + std::string(1 << 20, '#'));
  // The name line is 11 bytes, so the 1048565 that follow bring the file to exactly 1048576, the
  // largest size still read.
  WriteNode("20-limit.conf", "Name=limit\n" + std::string((1 << 20) - 11, '#'));
  for (const char* name : {"30-locked.conf", "40-pipe.conf", "50-folder.conf", "60-zero.conf"})
    WriteNode(name, "Name=swapped\n");
  // The children are listed while all six are regular files. Swapping them first would let the
  // listing drop the pipe, folder and link, and Pairs would never meet them.
  auto children = ChildNodes(Open(kProducts));
  ASSERT_EQ(children.size(), 6u);
  const std::string folder = root_.path() + "/knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  chmod((folder + "30-locked.conf").c_str(), 0);
  for (const char* name : {"40-pipe.conf", "50-folder.conf", "60-zero.conf"}) ASSERT_EQ(unlink((folder + name).c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer appears, so a plain open in Pairs
  // would hang the test here.
  ASSERT_EQ(mkfifo((folder + "40-pipe.conf").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "50-folder.conf").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/dev/zero", (folder + "60-zero.conf").c_str()), 0);
  EXPECT_EQ(PairText(children[1], u"Name"), u"limit");
  // Index 1 is left out because it is the file at the limit, which must succeed.
  for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) {
    if (i == 2 && geteuid() == 0) continue;  // root reads a file whatever its mode
    CComPtr<IConfigPairs> pairs;
    EXPECT_EQ(children[i]->Pairs(&pairs), E_FAIL) << i;
    EXPECT_FALSE(pairs);
  }
}

// The x folder exists, so the refusal of "x\n" comes from its control character, and the later
// calls on "x" differ only in access mode and out-pointer.
TEST_F(FileStore, IdentifierMustBeOnePlainPathComponent) {
  root_.Write("knobstore/x/10-a.conf", "Name=a\n");
  for (const char16_t* id : {u"", u".", u"..", u"../knobstore", u"a/b", u"a\\b", u"/etc", u"x\n"}) {
    CComPtr<IConfigNode> node;
    CComBSTR bstr(id);
    EXPECT_EQ(factory_->NodeFromID(bstr, arRead, &node), E_INVALIDARG);
    EXPECT_FALSE(node);
  }
  // A node folder that is a link is not followed out of the store.
  root_.Write("elsewhere/10-b.conf", "Name=b\n");
  ASSERT_EQ(symlink((root_.path() + "/elsewhere").c_str(), (root_.path() + "/knobstore/linked").c_str()), 0);
  // The link's target holds one .conf file, so an empty walk shows that the link was not followed;
  // opening the node still succeeds.
  EXPECT_TRUE(ChildNodes(Open(u"linked")).empty());

  CComPtr<IConfigNode> node;
  EXPECT_EQ(factory_->NodeFromID(nullptr, arRead, &node), E_INVALIDARG);
  CComBSTR x(u"x");
  EXPECT_EQ(factory_->NodeFromID(x, arWrite, &node), E_ACCESSDENIED);
  EXPECT_EQ(factory_->NodeFromID(x, arRead, nullptr), E_POINTER);
  EXPECT_EQ(factory_->NodeFromID(x, arRead, &node), S_OK);
  EXPECT_EQ(ChildNodes(node).size(), 1u);
}

// The targets that must not be opened hold or are .conf files, so a wrongly followed one would
// give a child count other than 0.
TEST_F(FileStore, NodeFolderIsFoundIgnoringCaseButNeverThroughALink) {
  root_.Write("elsewhere/10-b.conf", "Name=b\n");
  root_.Write("knobstore/Mixed/10-m.conf", "Name=m\n");
  root_.Write("knobstore/plain.conf", "Name=p\n");
  ASSERT_EQ(symlink((root_.path() + "/elsewhere").c_str(), (root_.path() + "/knobstore/LINKED").c_str()), 0);
  const struct {
    const char16_t* id;
    std::size_t children;
  } cases[] = {
      {u"Mixed", 1}, {u"MIXED", 1}, {u"mixed", 1},
      // Found ignoring case, the link is still not followed out of the store.
      {u"linked", 0}, {u"LINKED", 0},
      // A file of that name is no node folder.
      {u"PLAIN.CONF", 0},
      {u"absent", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id)));
    CComPtr<IConfigNode> node = Open(c.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(ChildNodes(node).size(), c.children);
  }
}

TEST_F(FileStore, PairValueWantsATextName) {
  // A pair named "5" exists, so converting the number 5 to text would find it; the mismatch shows
  // that no conversion takes place.
  WriteNode("10-p.conf", "5=five\n");
  CComPtr<IConfigPairs> pairs;
  ASSERT_EQ(ChildNodes(Open(kProducts))[0]->Pairs(&pairs), S_OK);
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_I4;
  name.lVal = 5;
  // Left uninitialised on purpose: VT_EMPTY below shows that PairValue sets it even when it
  // refuses the name.
  VARIANT value;
  EXPECT_EQ(pairs->PairValue(name, &value), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(pairs->PairValue(name, nullptr), E_POINTER);
}

}  // namespace
