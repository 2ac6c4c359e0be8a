#pragma once

#include <string>

// The URL builder's percent-encoders. Every byte outside the allowed set becomes "%" and two
// upper-case hexadecimal digits; UTF-8 text is encoded byte by byte.

// One path segment: unreserved characters, sub-delimiters, ":" and "@" stay; "/" is encoded, and
// a segment that is exactly "." or ".." has its dots encoded, so a value never adds, removes or
// climbs path segments.
std::string wf_encodePathSegment(const std::string& value);

// A query name or value: unreserved characters and the sub-delimiters other than "&", "=" and "+",
// plus ":", "@", "/" and "?", stay; "&", "=", "+", "#" and "%" are always encoded.
std::string wf_encodeQueryComponent(const std::string& value);

// Every character that is not an ASCII letter or digit (the inbox's pre-encoded time zone).
std::string wf_encodeAllButAlphanumerics(const std::string& value);
