/*
 * Turns Unix seconds into UTC timestamp text by integer arithmetic alone, and makes install ids in
 * the layout of a version 4 UUID. The id bytes come from getrandom, then from /dev/urandom if that
 * fails, and as a last resort from a hash. Neither job keeps state between calls.
 */
#include "ravlen/diag_ids.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace ravlen::diag {

std::string format_utc_timestamp(int64_t t) {
  // Days and seconds of day, flooring for times before 1970.
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  // Division rounds toward zero, so t = -1 gives days 0 and secs -1; the shift makes that day -1,
  // second 86399.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the counted year. For t =
  // 0, doy is 306 and mp is 10, so the date is January 1 and y goes from 1969 to 1970 below.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

namespace {

bool fill_from_getrandom(unsigned char* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool fill_from_urandom(unsigned char* b, size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, b + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

// No random source at all: the digest of the precise time and the process id.
void fill_from_digest(unsigned char* b, size_t n) {
  auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  std::string text = std::to_string(ns) + " " + std::to_string(::getpid());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The digest has 32 bytes, so n must not exceed that; the caller passes 16.
  std::memcpy(b, digest, n);
}

}  // namespace

std::string new_install_id() {
  unsigned char b[16];
  if (!fill_from_getrandom(b, sizeof b) && !fill_from_urandom(b, sizeof b)) fill_from_digest(b, sizeof b);
  // Byte 6 takes version 4 and byte 8 the variant bits 10; the other 122 bits stay as filled.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

}  // namespace ravlen::diag
