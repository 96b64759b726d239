// Native-messaging frames: a 4-byte length in the machine's byte order, then
// that many bytes of body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/sys_error.h"

namespace qv::host {

// The largest body a length field can announce.
inline constexpr std::uint64_t MAX_FRAME_BODY_BYTES = 4'294'967'295;

// Reads frames from a descriptor through an input buffer, so that several
// frames arriving in one pipe write and one frame arriving in many pieces
// read alike. Interrupted reads are repeated.
class FrameReader {
 public:
  explicit FrameReader(int fd);

  // The next frame's body, or nothing at end of input before the first
  // length byte. Errors: end of input inside the length or the body, a
  // length of 0 or above `max_body` (refused before any body byte is read),
  // a read error.
  std::expected<std::optional<std::string>, SysError> next(std::size_t max_body);

 private:
  // Fills `n` bytes at `dst`; fewer only at end of input. Buffered bytes go
  // first; a large remainder is read straight into `dst`.
  std::expected<std::size_t, SysError> read_full(char* dst, std::size_t n);

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes the length and the body completely, as one frame (partial and
// interrupted writes are continued). A body above 4,294,967,295 bytes is
// refused before anything is written.
std::expected<void, SysError> write_frame(int fd, std::string_view body);

}  // namespace qv::host
