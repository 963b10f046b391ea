// Exception logs: a readable account of each failed check, written line by line to the trace
// viewer, and the trace session with the viewer.
//
// Every text to the viewer goes under the trace lock. The event-log lock may be held while the
// trace lock is taken, never the other way round. Each line's delivery is bounded (about a
// second): a viewer that stops answering loses the line instead of holding up the thread, and
// after such a line nothing more is sent for about ten seconds, so the rest of that exception
// log costs nothing.
#pragma once

#include <exception>
#include <string>

#include "modelserver/frame/lumetra_error.h"

namespace LumetraError {

// One exception log; lives only for the duration of LogException.
class ExceptionLogRecord {
 public:
  ExceptionLogRecord(const std::string& strComment, const std::string& strText1,
                     const std::string& strText2, const std::string& strFile, int nLine,
                     DWORD dwErrorCode);
  virtual ~ExceptionLogRecord() = default;
  ExceptionLogRecord(const ExceptionLogRecord&) = delete;
  ExceptionLogRecord& operator=(const ExceptionLogRecord&) = delete;
  // Writes the record to the trace viewer.
  virtual void Dump() const = 0;

 protected:
  // Writes the rule, the heading and the field lines; with `bClassCode` the class-code line
  // (`dwClassCode`) follows the error-code line.
  void DumpBlock(const char* pszHeading, const std::string& strMessage, bool bClassCode,
                 DWORD dwClassCode) const;

  std::string m_strComment;
  std::string m_strText1;
  std::string m_strText2;
  std::string m_strFile;
  int m_nLine;
  std::string m_strComputer;
  DWORD m_dwProcess;
  DWORD m_dwThread;
  DWORD m_dwErrorCode;
};

class BaseExceptionLogRecord : public ExceptionLogRecord {
 public:
  BaseExceptionLogRecord(const CBaseException& e, const char* pszComment, const char* pszFile,
                         int nLine, DWORD dwErrorCode);
  void Dump() const override { DumpBaseException(); }
  void DumpBaseException() const;

 private:
  const CBaseException& m_exception;
};

class DbcExceptionLogRecord : public ExceptionLogRecord {
 public:
  DbcExceptionLogRecord(const CDBCException& e, const char* pszComment, const char* pszFile,
                        int nLine, DWORD dwErrorCode);
  void Dump() const override { DumpDbcException(); }
  void DumpDbcException() const;

 private:
  const CDBCException& m_exception;
};

class ForeignExceptionLogRecord : public ExceptionLogRecord {
 public:
  ForeignExceptionLogRecord(const CForeignException& e, const char* pszComment,
                            const char* pszFile, int nLine, DWORD dwErrorCode);
  void Dump() const override { DumpForeignException(); }
  void DumpForeignException() const;

 private:
  const CForeignException& m_exception;
};

// Writes the exception log of `e`, choosing the kind from its family (a foreign exception is
// wrapped in a CForeignException and logged with the wrapper's class code). An exception raised
// inside (lack of memory) goes to the caller.
void LogException(const std::exception& e, const char* pszComment, const char* pszFile,
                  int nLine, DWORD dwErrorCode);

// The computer's name, at most 15 characters; empty when it cannot be read.
std::string GetTheComputerName();

// Formats by the printf rules into 1024 bytes (longer results are cut to 1023 characters) and
// sends the result with SendTraceText.
void TracePrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Sends the lines of `text` to the viewer (a line break ends a line; a rest without a line
// break is one more line; an empty text sends nothing), as few messages as they fit in, or
// gathers them while a TraceBatch lives on the thread. Without a viewer nothing is sent and
// nothing waits.
void SendTraceText(const char* pszText);

// While one lives on a thread, the trace texts that thread sends are gathered and sent together:
// once 60 KiB have gathered, at the next text after the first gathered one is 100 ms old, and
// when the outermost batch ends (batches nest). A load that logs thousands of exceptions so
// costs the viewer a few hundred messages, not a round trip each. Never throws.
class TraceBatch {
 public:
  TraceBatch() noexcept;
  ~TraceBatch();
  TraceBatch(const TraceBatch&) = delete;
  TraceBatch& operator=(const TraceBatch&) = delete;
};

// Start-up: opens this process's session with the viewer of the platform root. A viewer that
// serves the root already is used; else the viewer program at `strViewerPath` (absolute; empty
// or relative starts nothing) is started, detached, and awaited for at most `nWaitMs`. Returns
// whether the viewer took the open message. A viewer that runs but does not answer is given up
// at once (and the trace stays silent for a while, as after any line it did not take).
bool OpenTraceSession(const std::string& strViewerPath, int nWaitMs = 5000);
// Exit: sends the close message when a viewer answers.
void CloseTraceSession();

// The viewer program the server starts: "loomtrace" in $NORRIK_BIN or beside the running
// program (norrik::PlatformProgramPath).
std::string ConfiguredViewerPath();

}  // namespace LumetraError
