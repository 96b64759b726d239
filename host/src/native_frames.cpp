/*
 * Reads and writes length-prefixed frames on a descriptor. FrameReader::next reads the 4-byte
 * length through read_full, checks it against the caller's bound, then reads the body the same
 * way. read_full serves bytes from a 64 KiB buffer that is allocated on first use and refilled
 * only when empty, so bytes read ahead for one frame stay there for the next. write_frame sends
 * the length and the body together with writev and resumes after partial writes.
 */
#include "native_frames.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::host {
namespace {

constexpr std::size_t INPUT_BUFFER_BYTES = 65'536;
constexpr std::size_t LENGTH_BYTES = 4;

}  // namespace

FrameReader::FrameReader(int fd) : fd_(fd) {}

// Returns fewer than n only when read reports end of input. For example, with n = 10 and 3 bytes
// buffered, it copies those 3 and then refills the buffer with up to 65,536 bytes for the other 7.
std::expected<std::size_t, SysError> FrameReader::read_full(char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (begin_ < end_) {
      const std::size_t take = std::min(n - got, end_ - begin_);
      std::memcpy(dst + got, buffer_.data() + begin_, take);
      begin_ += take;
      got += take;
      continue;
    }
    const std::size_t want = n - got;
    if (buffer_.empty()) buffer_.resize(INPUT_BUFFER_BYTES);
    // A remainder at least as large as the buffer goes straight to its place.
    const bool direct = want >= buffer_.size();
    char* target = direct ? dst + got : buffer_.data();
    const std::size_t room = direct ? want : buffer_.size();
    const ssize_t r = ::read(fd_, target, room);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    if (r == 0) return got;
    if (direct) {
      got += static_cast<std::size_t>(r);
    } else {
      // The buffer is refilled only after it was fully used, so the fresh bytes always start at
      // offset 0.
      begin_ = 0;
      end_ = static_cast<std::size_t>(r);
    }
  }
  return got;
}

std::expected<std::optional<std::string>, SysError> FrameReader::next(std::size_t max_body) {
  char header[LENGTH_BYTES];
  auto got = read_full(header, LENGTH_BYTES);
  if (!got) return std::unexpected(got.error());
  // No byte at all before the length is a clean end of input, not an error.
  if (*got == 0) return std::optional<std::string>();
  if (*got < LENGTH_BYTES) return std::unexpected(plain_error("the input ended inside a frame length"));

  std::uint32_t length;
  // The length is copied in the machine's byte order, the same order write_frame uses.
  std::memcpy(&length, header, LENGTH_BYTES);
  // This is checked before the body string is allocated, so a huge announced length never causes a
  // huge allocation.
  if (length == 0 || length > max_body) {
    return std::unexpected(plain_error("a frame announced " + std::to_string(length) + " bytes"));
  }
  std::string body(length, '\0');
  got = read_full(body.data(), length);
  if (!got) return std::unexpected(got.error());
  if (*got < length) return std::unexpected(plain_error("the input ended inside a frame body"));
  return std::optional<std::string>(std::move(body));
}

std::expected<void, SysError> write_frame(int fd, std::string_view body) {
  if (body.size() > MAX_FRAME_BODY_BYTES) {
    return std::unexpected(plain_error("a response of " + std::to_string(body.size()) + " bytes does not fit a frame"));
  }
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  char header[LENGTH_BYTES];
  std::memcpy(header, &length, LENGTH_BYTES);

  iovec parts[2] = {{header, LENGTH_BYTES}, {const_cast<char*>(body.data()), body.size()}};
  iovec* part = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t w = ::writev(fd, part, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    if (w == 0) return std::unexpected(plain_error("the output took no bytes"));
    auto written = static_cast<std::size_t>(w);
    // Drops the iovecs this write finished. For example, 6 bytes written finish the 4-byte header,
    // and the 2 bytes left over are then cut from the start of the body.
    while (count > 0 && written >= part->iov_len) {
      written -= part->iov_len;
      ++part;
      --count;
    }
    if (count > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + written;
      part->iov_len -= written;
    }
  }
  return {};
}

}  // namespace qv::host
