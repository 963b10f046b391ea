// The error framework of the model server: the two exception families, the registries that
// tell a live framework exception and its family from its address alone, and ECOMError, the
// exception that carries an HRESULT out of a model method.
//
// Family 0 is CBaseException and everything derived from it; family 1 is CDBCException
// (design-by-contract failures). Every object of either family, copies included, is entered in
// its family's registry for exactly its lifetime. The registries are constant-initialised, so
// they exist before any static object is built and after every one is destroyed.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "platform/com/atlbase.h"

namespace LumetraError {

// A set of object addresses guarded by its own lock. Its storage comes from the C heap, so
// entering an address never calls the allocation operator (whose failure handler builds an
// exception, which would enter another address).
class ExceptionRegistry {
 public:
  constexpr ExceptionRegistry() = default;
  ~ExceptionRegistry();
  ExceptionRegistry(const ExceptionRegistry&) = delete;
  ExceptionRegistry& operator=(const ExceptionRegistry&) = delete;

  // Appends `p`. When memory runs out the entry is not made and `p` counts as foreign.
  void Add(const void* p) noexcept;
  // Removes every entry equal to `p`.
  void Remove(const void* p) noexcept;
  // True while `p` is entered.
  bool IsSignatured(const void* p) const noexcept;
  // Number of entries.
  std::size_t Count() const noexcept;

 private:
  mutable std::mutex m_lock;
  const void** m_pEntries = nullptr;
  std::size_t m_nCount = 0;
  std::size_t m_nCapacity = 0;
};

// The registry of family 0 (N = 0) or family 1 (N = 1).
ExceptionRegistry& RegistryOfFamily(int nFamily) noexcept;

// True when `p` is the address of a live exception of family 0 / family 1.
bool IsBaseFamilyException(const void* p) noexcept;
bool IsDbcFamilyException(const void* p) noexcept;

// Local date and time to the millisecond, as the exception's creation time.
struct ExceptionTime {
  WORD wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
  WORD wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
  static ExceptionTime Now() noexcept;
};

// Enters itself into its family's registry on every construction and leaves it on destruction.
template <int N>
class CSignaturedException : public std::exception {
 public:
  CSignaturedException() noexcept { RegistryOfFamily(N).Add(this); }
  CSignaturedException(const CSignaturedException& other) noexcept : std::exception(other) {
    RegistryOfFamily(N).Add(this);
  }
  CSignaturedException& operator=(const CSignaturedException&) noexcept = default;
  ~CSignaturedException() override { RegistryOfFamily(N).Remove(this); }
};

class CBaseException : public CSignaturedException<0> {
 public:
  CBaseException();
  // Message = `pszMessage` (null gives an empty message). Copying the text may run out of
  // memory: the exception then sets its internal-failure flag and keeps an empty message.
  explicit CBaseException(const char* pszMessage);
  CBaseException(const CBaseException& other);
  ~CBaseException() override;

  // The message, never null, valid while the exception lives.
  const char* what() const noexcept override { return m_strMessage.c_str(); }
  // Assigns the message, the integer, the flag and the error code (not the creation time).
  // When the message cannot be copied, sets the flag and leaves the other three as they were.
  virtual CBaseException& operator=(const CBaseException& other) noexcept;

  // A copy of the message.
  std::string GetErrorMessage() const { return m_strMessage; }
  // Replaces the message; on lack of memory sets the internal-failure flag instead.
  void SetErrorMessage(const char* pszMessage) noexcept;

  DWORD GetErrorCode() const noexcept { return m_dwErrorCode; }
  int GetKind() const noexcept { return m_nKind; }
  bool HasInternalFailure() const noexcept { return m_bInternalFailure; }
  const ExceptionTime& GetCreationTime() const noexcept { return m_creationTime; }

 protected:
  std::string m_strMessage;
  int m_nKind = 2;
  bool m_bInternalFailure = false;
  ExceptionTime m_creationTime;
  DWORD m_dwErrorCode = 0;
  friend class CSEH_Exception;
};

// A failed HRESULT. The message is the system's text for the code, else the text of the
// module's own message table, else the description of the thread's COM error object, which the
// exception then takes over (the thread's slot is cleared); it may stay empty.
class ECOMError : public CBaseException {
 public:
  explicit ECOMError(HRESULT hr);
  ECOMError(const ECOMError& other);
  ~ECOMError() override;
  HRESULT GetHResult() const noexcept { return m_hr; }
  // The COM error object taken from the thread (null when none), without a reference added.
  IErrorInfo* GetErrorInfo() const noexcept { return m_pErrorInfo; }

 private:
  void BuildComMessage();
  HRESULT m_hr;
  CComPtr<IErrorInfo> m_pErrorInfo;
};

// A processor or system fault. This platform has no structured exceptions: hardware faults end
// the process. The class and its description table are kept for code that names them.
class CSEH_Exception : public CBaseException {
 public:
  explicit CSEH_Exception(unsigned int nSeCode);
  unsigned int GetSeCode() const noexcept { return m_nSeCode; }
  // "\t EXCEPTION_...:  ..." for a known code, "\t Unknown Win32 Exception Code" otherwise.
  static const char* DescriptionOf(unsigned int nSeCode) noexcept;

 private:
  unsigned int m_nSeCode;
};

// A failed allocation; its message is empty.
class CNewAllocException : public CBaseException {
 public:
  CNewAllocException() = default;
};

// Wraps an exception derived from the standard base that is foreign to the framework; its
// message is the wrapped exception's what().
class CForeignException : public CBaseException {
 public:
  explicit CForeignException(const std::exception& e);
  DWORD GetExceptionClassCode() const noexcept { return m_dwExceptionClassCode; }

 private:
  DWORD m_dwExceptionClassCode = 0;
};

class CDBCException : public CSignaturedException<1> {
 public:
  explicit CDBCException(const char* pszMessage);
  const char* what() const noexcept override { return m_strMessage.c_str(); }
  std::string GetErrorMessage() const { return m_strMessage; }
  DWORD GetErrorCode() const noexcept { return m_dwErrorCode; }
  const ExceptionTime& GetCreationTime() const noexcept { return m_creationTime; }

 private:
  std::string m_strMessage;
  ExceptionTime m_creationTime;
  DWORD m_dwErrorCode = 0;
};

class CPreConditionFailure : public CDBCException {
 public:
  explicit CPreConditionFailure(const char* pszMessage) : CDBCException(pszMessage) {}
};

}  // namespace LumetraError
