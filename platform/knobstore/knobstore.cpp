// The file-backed configuration store: the NodeFactory class and its nodes.
#include "platform/knobstore/knobstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/atlcom.h"
#include "platform/com/enumvariant.h"
#include "platform/com/oleauto.h"
#include "platform/com/registrar.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

CComModule _Module;


namespace {

static_assert(norrik::PlatformFileCap(norrik::PlatformFileKind::kStore) == norrik::knobstore::kMaxNodeFileSize);

bool IsFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of `folder` in byte order of their names ("." and ".." left out); none when the
// folder cannot be read.
std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder of node `id` (one plain path component) below `storeFolder`, spelt as the platform
// finds any file (the exact spelling when it exists, else the first in byte order that equals it
// ignoring case); empty when that entry is not a folder itself. A link is never followed, not
// even to a folder of the store: the entry the platform picks is then refused rather than passed
// over for another spelling.
std::string NodeFolder(const std::string& storeFolder, std::u16string_view id) {
  std::string folder = norrik::MapPathUtf8(storeFolder + "/" + norrik::Utf16ToUtf8(id));
  return IsFolder(folder) ? folder : std::string();
}

using PairList = std::vector<norrik::knobstore::Pair>;

// Reads the node file at `path` into `pairs`: S_OK, or the failure that leaves the node
// without pairs (E_FAIL for a file that cannot be opened or read, or is over the size limit).
HRESULT ReadPairs(const std::string& path, PairList& pairs) {
  // Non-blocking and regular files only: a node file swapped for a named pipe or a device after
  // the folder was listed must not hold the load.
  std::string content;
  if (!norrik::ReadPlatformFile(path, norrik::PlatformFileKind::kStore, content, nullptr, O_NOFOLLOW)) return E_FAIL;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a CRLF line ending
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(norrik::Utf8ToUtf16(line.substr(0, eq)), norrik::Utf8ToUtf16(line.substr(eq + 1)));
  }
  return S_OK;
}

class CConfigPairs : public CComObjectRootEx<CComMultiThreadModel>, public IConfigPairs {
 public:
  BEGIN_COM_MAP(CConfigPairs)
  COM_INTERFACE_ENTRY(IConfigPairs)
  END_COM_MAP()

 public:
  void SetPairs(PairList pairs) { m_pairs = std::move(pairs); }
  HRESULT PairValue(VARIANT vName, VARIANT* pvValue) override {
    return norrik::knobstore::AnswerPairValue(m_pairs, vName, pvValue);
  }

 private:
  PairList m_pairs;
};

// A node: a folder opened by identifier (its children are its *.conf files) or one such file
// (no children; its lines are its pairs).
class CConfigNode : public CComObjectRootEx<CComMultiThreadModel>, public IConfigNode {
 public:
  BEGIN_COM_MAP(CConfigNode)
  COM_INTERFACE_ENTRY(IConfigNode)
  END_COM_MAP()

 public:
  // `folder` empty: a node without children or pairs.
  void SetFolder(std::string folder) { m_folder = std::move(folder); }
  void SetFile(std::string file) { m_file = std::move(file); }

  static HRESULT Make(std::string folder, std::string file, IConfigNode** ppNode) {
    CComObjectNoLock<CConfigNode>* pNode = nullptr;
    HRESULT hr = CComObjectNoLock<CConfigNode>::CreateInstance(&pNode);
    if (FAILED(hr)) return hr;
    pNode->SetFolder(std::move(folder));
    pNode->SetFile(std::move(file));
    return pNode->QueryInterface(IID_IConfigNode, reinterpret_cast<void**>(ppNode));
  }

  HRESULT Children(IUnknown** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<VARIANT> children;
    HRESULT hr = S_OK;
    if (!m_folder.empty()) {
      for (const std::string& name : SortedEntries(m_folder)) {
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
        std::string path = m_folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        IConfigNode* pChild = nullptr;
        hr = Make({}, std::move(path), &pChild);
        if (FAILED(hr)) break;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = pChild;
        children.push_back(v);
      }
    }
    IEnumVARIANT* pEnum = nullptr;
    if (SUCCEEDED(hr)) hr = norrik::CreateEnumVariant(children, nullptr, &pEnum);
    for (VARIANT& v : children) VariantClear(&v);
    if (FAILED(hr)) return hr;
    *ppEnum = pEnum;
    return S_OK;
  }

  HRESULT Pairs(IConfigPairs** ppPairs) override {
    if (!ppPairs) return E_POINTER;
    *ppPairs = nullptr;
    PairList pairs;
    if (!m_file.empty()) {
      HRESULT hr = ReadPairs(m_file, pairs);
      if (FAILED(hr)) return hr;
    }
    CComObjectNoLock<CConfigPairs>* pPairs = nullptr;
    HRESULT hr = CComObjectNoLock<CConfigPairs>::CreateInstance(&pPairs);
    if (FAILED(hr)) return hr;
    pPairs->SetPairs(std::move(pairs));
    return pPairs->QueryInterface(IID_IConfigPairs, reinterpret_cast<void**>(ppPairs));
  }

 private:
  std::string m_folder;
  std::string m_file;
};

class CNodeFactory : public CComObjectRootEx<CComMultiThreadModel>, public INodeFactory {
 public:
  BEGIN_COM_MAP(CNodeFactory)
  COM_INTERFACE_ENTRY(INodeFactory)
  END_COM_MAP()

 public:
  HRESULT NodeFromID(BSTR bstrID, LONG lAccess, IConfigNode** ppNode) override {
    if (!ppNode) return E_POINTER;
    *ppNode = nullptr;
    if (!bstrID) return E_INVALIDARG;
    const std::u16string_view id(bstrID, SysStringLen(bstrID));
    if (!norrik::knobstore::IsPlainIdentifier(id)) return E_INVALIDARG;
    if (lAccess != arRead) return E_ACCESSDENIED;
    // The store's folder is not created: reading an absent store writes nothing.
    const std::string storeFolder = norrik::PlatformRoot() + "/knobstore";
    return CConfigNode::Make(NodeFolder(storeFolder, id), {}, ppNode);
  }
};

constexpr const char kRegistryScript[] = R"(HKCR
{
  Knobstore.NodeFactory.1 = s 'NodeFactory Class'
  {
    CLSID = s '{E30CE5F5-DA73-11D3-96D5-00902787286C}'
  }
  Knobstore.NodeFactory = s 'NodeFactory Class'
  {
    CLSID = s '{E30CE5F5-DA73-11D3-96D5-00902787286C}'
    CurVer = s 'Knobstore.NodeFactory.1'
  }
  NoRemove CLSID
  {
    ForceRemove {E30CE5F5-DA73-11D3-96D5-00902787286C} = s 'NodeFactory Class'
    {
      ProgID = s 'Knobstore.NodeFactory.1'
      VersionIndependentProgID = s 'Knobstore.NodeFactory'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
    }
  }
}
)";

struct LibraryLifetime {
  LibraryLifetime() { _Module.Init(NorrikThisModule()); }
};
const LibraryLifetime g_library;

}  // namespace

extern "C" {

NORRIK_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != KnobstoreLib::CLSID_NodeFactory) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CNodeFactory>(riid, ppv);
}

NORRIK_API HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

NORRIK_API HRESULT DllRegisterServer() {
  return norrik::UpdateRegistryFromScript(NorrikThisModule(), kRegistryScript, true);
}

NORRIK_API HRESULT DllUnregisterServer() {
  return norrik::UpdateRegistryFromScript(NorrikThisModule(), kRegistryScript, false);
}

}  // extern "C"
