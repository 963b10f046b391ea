// The wire form of calls between a client and a local server in another process.
//
// A message is a frame: a 32-bit little-endian length, then that many bytes. Every read is
// checked against the bytes actually received, so a truncated or hostile frame fails to decode
// and never reads past its end.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// The limits both sides keep: a frame larger than kMaxFrame ends the connection, and a text
// longer than kMaxText characters does not decode. A sender never builds what its peer would
// refuse: a request or reply over them fails with kMessageTooLarge instead, and the connection
// goes on.
constexpr std::uint32_t kMaxFrame = 16u << 20;
constexpr std::uint32_t kMaxText = 4u << 20;       // characters
// 0x800710F0 "The message provided exceeds the maximum size allowed for this parameter."
constexpr HRESULT kMessageTooLarge = HRESULT_FROM_WIN32(4336);
// 0x800706BB "The RPC server is too busy to complete this operation.": a server past its bound of
// connections refused the client.
constexpr HRESULT kServerTooBusy = HRESULT_FROM_WIN32(1723);
constexpr std::uint32_t kMaxArgs = 64;             // arguments of one call
constexpr std::uint32_t kMaxNames = 64;            // names of one GetIDsOfNames
constexpr std::uint32_t kMaxEnumBatch = 1024;      // items of one IEnumVARIANT::Next

// Refused: a server sends one in place of serving (call id 0, then why) and closes the
// connection: kServerTooBusy past its bound of connections, CO_E_SERVER_STOPPING when it ends
// while it holds the connection unserved (or had not accepted it yet).
enum class Kind : std::uint8_t { Request = 1, Reply = 2, OneWay = 3, Refused = 4 };

enum class Op : std::uint8_t {
  CreateInstance = 1,   // clsid, iid -> hr, objref
  QueryInterface = 2,   // handle, iid -> hr, objref
  Release = 3,          // handle (one-way)
  GetIDsOfNames = 4,    // handle, names -> hr, dispids
  Invoke = 5,           // handle, dispid, flags, args, named -> hr, result, outs, excepinfo, argerr
  EnumNext = 6,         // handle, count -> hr, variants
  EnumSkip = 7,         // handle, count -> hr
  EnumReset = 8,        // handle -> hr
  EnumClone = 9,        // handle -> hr, objref
  LockServer = 10,      // clsid, lock flag -> hr
  GetTypeInfoCount = 11 // handle -> hr, count
};

// What an object handle stands for on the other side.
enum class ObjKind : std::uint8_t { None = 0, Dispatch = 1, Enum = 2, Unknown = 3 };

struct ObjRef {
  std::uint32_t handle = 0;  // 0: a null object
  ObjKind kind = ObjKind::None;
};

// Builds one frame in one buffer: the first four bytes are kept for the length, so the frame
// goes out as written, without a copy.
class Writer {
 public:
  // The buffer is the one the thread's last writer left, when there is one, so that a thread
  // that sends large frames over and over does not allocate and fault in each afresh.
  Writer();
  ~Writer();
  Writer(Writer&&) = default;
  Writer& operator=(Writer&&) = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void U8(std::uint8_t v) { buf_.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void U64(std::uint64_t v);
  void F64(double v);
  void Guid(const GUID& g);
  // A UTF-16 text; a null text is distinct from an empty one.
  void Text(const char16_t* s, std::uint32_t len, bool isNull);
  void Bytes(const void* p, std::uint32_t len);
  void Ref(const ObjRef& r) {
    U32(r.handle);
    U8(static_cast<std::uint8_t>(r.kind));
  }
  // Overwrites the four bytes at `offset` of the body (written before) with `v`.
  void PatchU32(std::size_t offset, std::uint32_t v);
  // The number of bytes written so far (without the prefix), and a cut back to such a number.
  std::size_t Size() const { return buf_.size() - frame_ - kHeader; }
  void Truncate(std::size_t size) { buf_.resize(frame_ + kHeader + size); }
  // Makes room for `n` more bytes at once (a caller that knows the size avoids regrowth).
  void Reserve(std::size_t n) { buf_.reserve(buf_.size() + n); }
  // The frame: the length prefix (filled here), then the bytes written so far (after the frames
  // closed before it, if any). Valid until the next write.
  std::span<const std::uint8_t> Frame();
  // The bytes written so far, without the prefix.
  std::span<const std::uint8_t> Data() const { return {buf_.data() + frame_ + kHeader, Size()}; }

  // Several frames in one buffer, sent together: EndFrame closes the frame written so far and
  // starts another after it; Frames() are the closed ones; Clear() starts over with one empty
  // frame. Frame() above gives the closed frames and the open one.
  void EndFrame();
  std::span<const std::uint8_t> Frames() const { return {buf_.data(), frame_}; }
  void Clear() {
    buf_.assign(kHeader, 0);
    frame_ = 0;
  }

 private:
  static constexpr std::size_t kHeader = 4;
  std::uint8_t* Grow(std::size_t n) {
    std::size_t at = buf_.size();
    buf_.resize(at + n);
    return buf_.data() + at;
  }
  std::vector<std::uint8_t> buf_;
  std::size_t frame_ = 0;  // where the open frame's length prefix is
};

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool U8(std::uint8_t& v);
  bool U16(std::uint16_t& v);
  bool U32(std::uint32_t& v);
  bool I32(std::int32_t& v);
  bool U64(std::uint64_t& v);
  bool F64(double& v);
  bool Guid(GUID& g);
  // Allocates a BSTR (null for a null text). False on a malformed or oversized text.
  bool Text(BSTR& out);
  bool Text(std::u16string& out, bool& isNull);
  bool Ref(ObjRef& r);
  // Points at `len` bytes inside the frame.
  bool Bytes(const std::uint8_t*& p, std::uint32_t len);
  bool AtEnd() const { return n_ == 0; }
  std::size_t Remaining() const { return n_; }

 private:
  // Reads a text's presence and length and checks that its characters are there.
  bool TextHeader(bool& isNull, std::uint32_t& len);
  const std::uint8_t* p_;
  std::size_t n_;
};

// How objects cross: the sender turns an interface into a reference, the receiver turns a
// reference back into an interface (a new reference the variant owns).
using ExportObject = std::function<HRESULT(IUnknown* object, VARTYPE vt, ObjRef& out)>;
using ImportObject = std::function<HRESULT(const ObjRef& ref, VARTYPE vt, IUnknown** out)>;

// Writes a VARIANT: EMPTY, NULL, I2, I4, R4, R8, BOOL, ERROR, UI1, BSTR, DISPATCH, UNKNOWN,
// arrays of UI1, and by-reference forms of these (the value referred to travels, and the
// reference flag with it); DISP_E_BADVARTYPE for anything else.
HRESULT WriteVariant(Writer& w, const VARIANT& v, const ExportObject& exportObject);
// Reads a VARIANT into `out` (initialised here). A by-reference variant arrives as its value
// with `*byRef` set (when byRef is not null). Failure leaves `out` empty.
HRESULT ReadVariant(Reader& r, VARIANT& out, bool* byRef, const ImportObject& importObject);

// EXCEPINFO: scode, source, description.
void WriteExcepInfo(Writer& w, const EXCEPINFO* e);
bool ReadExcepInfo(Reader& r, EXCEPINFO& e);

}  // namespace norrik::remote
