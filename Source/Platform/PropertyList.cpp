#include "Platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfeather::platform {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, libplist's date origin.
constexpr double kPlistDateOffset = 978307200.0;

struct PlistDeleter {
  void operator()(plist_t node) const {
    if (node) plist_free(node);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

void setError(ErrorPtr* error, long code, const std::string& description) {
  if (error) *error = Error::make(kCocoaErrorDomain, code, description);
}

// libplist keeps every integer as 64 bits plus a private "unsigned" mark, and its public API
// cannot read that mark. An integer whose top bit is set is either negative or above the signed
// range; its XML text tells which.
bool integerIsUnsignedAboveSignedRange(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (!xml) return false;
  const std::string text(xml, length);
  plist_to_xml_free(xml);
  const std::size_t open = text.find("<integer>");
  return open != std::string::npos && text.compare(open + 9, 1, "-") != 0;
}

// Builds an integer node above the signed 64-bit range, which plist_new_uint would write as a
// negative number: libplist marks it unsigned only when it parses it.
plist_t newLargeUnsigned(std::uint64_t value) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>" +
      std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &node);
  return node;
}

std::optional<nlohmann::json> toJSON(plist_t node, int depth) {
  if (!node || depth > kPropertyListMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return nlohmann::json(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
          integerIsUnsignedAboveSignedRange(node)) {
        return nlohmann::json(value);
      }
      return nlohmann::json(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return nlohmann::json(value);
    }
    case PLIST_STRING: {
      // plist_get_string_val asserts (ends the process) on a string with an embedded NUL, which
      // a binary or malformed XML file can carry. Read the text up to its first NUL, as keys and
      // every C consumer of the file see it.
      uint64_t length = 0;
      const char* raw = plist_get_string_ptr(node, &length);
      if (!raw) return nlohmann::json(std::string());
      return nlohmann::json(std::string(raw, strnlen(raw, length)));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      MallocText data(raw);
      std::vector<std::uint8_t> bytes;
      if (raw && length) bytes.assign(raw, raw + length);
      return nlohmann::json::binary(std::move(bytes));
    }
    case PLIST_DATE: {
      int32_t sec = 0;
      int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return nlohmann::json(kPlistDateOffset + sec + usec / 1e6);
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return nlohmann::json(value);
    }
    case PLIST_ARRAY: {
      nlohmann::json array = nlohmann::json::array();
      const uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        auto item = toJSON(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return array;
    }
    case PLIST_DICT: {
      nlohmann::json object = nlohmann::json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter) return object;
      std::optional<nlohmann::json> result = object;
      for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &rawKey, &value);
        MallocText key(rawKey);
        if (!value) break;
        auto item = toJSON(value, depth + 1);
        if (!item) {
          result.reset();
          break;
        }
        (*result)[std::string(rawKey ? rawKey : "")] = std::move(*item);
      }
      std::free(iter);
      return result;
    }
    default:
      return std::nullopt;
  }
}

// Returns the node for `value`, or null with `problem` set.
PlistPtr toPlist(const nlohmann::json& value, int depth, std::string& problem) {
  if (depth > kPropertyListMaxDepth) {
    problem = "nesting too deep";
    return nullptr;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.size() > kPropertyListMaxDictionaryEntries) {
        problem = "dictionary of more than " + std::to_string(kPropertyListMaxDictionaryEntries) +
                  " entries";
        return nullptr;
      }
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        PlistPtr child = toPlist(item, depth + 1, problem);
        if (!child) return nullptr;
        plist_dict_set_item(dict.get(), key.c_str(), child.release());
      }
      return dict;
    }
    case nlohmann::json::value_t::array: {
      PlistPtr array(plist_new_array());
      for (const auto& item : value) {
        PlistPtr child = toPlist(item, depth + 1, problem);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case nlohmann::json::value_t::string:
      return PlistPtr(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case nlohmann::json::value_t::boolean:
      return PlistPtr(plist_new_bool(value.get<bool>() ? 1 : 0));
    case nlohmann::json::value_t::number_integer:
      return PlistPtr(plist_new_uint(static_cast<uint64_t>(value.get<int64_t>())));
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<uint64_t>();
      if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return PlistPtr(plist_new_uint(number));
      }
      PlistPtr node(newLargeUnsigned(number));
      if (!node) problem = "integer out of range";
      return node;
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        problem = "non-finite number";
        return nullptr;
      }
      return PlistPtr(plist_new_real(number));
    }
    case nlohmann::json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case nlohmann::json::value_t::null:
      problem = "null value";
      return nullptr;
    default:
      problem = "unsupported value";
      return nullptr;
  }
}

// libplist's XML and binary parsers recurse once per level of nesting, so a file nested deeply
// enough (a damaged or hostile one) ends the process inside plist_from_memory. The nesting is
// measured first, without recursion and in time linear in the bytes; a file nested deeper than
// toJSON accepts is refused before libplist sees it.
constexpr std::size_t kMaxOpenContainers = kPropertyListMaxDepth + 1;

enum class Shape { Fits, TooDeep, DictionaryTooLarge };

// XML: counts open <array> and <dict> elements (not the empty forms <array/> and <dict/>), and
// the keys of each open dictionary. Text cannot hold a raw "<", so only comments, CDATA and
// processing instructions need skipping.
Shape xmlShape(std::string_view text) {
  // The open containers, innermost last, with the keys each dictionary holds so far.
  struct Open {
    bool dictionary;
    std::size_t keys;
  };
  std::vector<Open> open;
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    const std::string_view rest = text.substr(i);
    const char* skipTo = rest.starts_with("<!--")        ? "-->"
                         : rest.starts_with("<![CDATA[") ? "]]>"
                         : rest.starts_with("<?")        ? "?>"
                                                         : nullptr;
    if (skipTo) {
      i = text.find(skipTo, i);
      if (i == std::string_view::npos) return Shape::Fits;  // unterminated: libplist refuses it
      continue;
    }
    const bool closing = rest.starts_with("</");
    const std::string_view name = rest.substr(closing ? 2 : 1);
    if (!closing && name.starts_with("key") && name.size() > 3 &&
        (name[3] == '>' || name[3] == '/' || name[3] == ' ' || name[3] == '\t' || name[3] == '\n' ||
         name[3] == '\r')) {
      if (!open.empty() && open.back().dictionary &&
          ++open.back().keys > kPropertyListMaxDictionaryEntries) {
        return Shape::DictionaryTooLarge;
      }
      continue;
    }
    const bool array = name.starts_with("array");
    if (!array && !name.starts_with("dict")) continue;
    const std::size_t end = text.find('>', i);
    if (end == std::string_view::npos) return Shape::Fits;
    if (closing) {
      if (!open.empty()) open.pop_back();
    } else if (text[end - 1] != '/') {
      if (open.size() == kMaxOpenContainers) return Shape::TooDeep;
      open.push_back({!array, 0});
    }
    i = end;
  }
  return Shape::Fits;
}

// Binary: the object graph's height from the top object, by an iterative post-order walk, and
// the entries of each dictionary on the way (libplist reads binary dictionaries in linear time,
// but a file holding a NUL byte goes through its XML reader too). Anything this walk cannot read
// is left to libplist, which checks the format itself; a cycle or a height past the limit is
// refused.
Shape binaryShape(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kHeaderSize = 8;
  constexpr std::size_t kTrailerSize = 32;
  if (bytes.size() < kHeaderSize + kTrailerSize) return Shape::Fits;
  const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
  const auto readBig = [&](const std::uint8_t* at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value = (value << 8) | at[k];
    return value;
  };
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t count = readBig(trailer + 8, 8);
  const std::uint64_t top = readBig(trailer + 16, 8);
  const std::uint64_t table = readBig(trailer + 24, 8);
  const std::size_t body = bytes.size() - kTrailerSize;
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || top >= count ||
      table >= body || count > (body - table) / offsetSize) {
    return Shape::Fits;
  }
  const auto objectAt = [&](std::uint64_t index) -> std::optional<std::size_t> {
    const std::uint64_t offset = readBig(bytes.data() + table + index * offsetSize, offsetSize);
    if (offset < kHeaderSize || offset >= table) return std::nullopt;
    return static_cast<std::size_t>(offset);
  };
  // The references of a container object: its first reference and how many there are.
  struct Refs {
    bool container = false;
    std::size_t first = 0;
    std::uint64_t count = 0;
    bool tooLarge = false;  // a dictionary of more entries than the limit
  };
  const auto refsOf = [&](std::uint64_t index) -> std::optional<Refs> {
    const auto offset = objectAt(index);
    if (!offset) return std::nullopt;
    const std::uint8_t marker = bytes[*offset];
    const std::uint8_t kind = marker >> 4;
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return Refs{};
    std::uint64_t entries = marker & 0x0F;
    std::size_t at = *offset + 1;
    if (entries == 0x0F) {
      if (at >= table || (bytes[at] >> 4) != 0x1) return std::nullopt;
      const std::size_t size = std::size_t{1} << (bytes[at] & 0x03);
      if (table - at - 1 < size) return std::nullopt;
      entries = readBig(bytes.data() + at + 1, size);
      at += 1 + size;
    }
    if (kind == 0xD) {
      if (entries > kPropertyListMaxDictionaryEntries) return Refs{true, 0, 0, true};
      entries *= 2;  // keys, then values
    }
    if (entries > (table - at) / refSize) return std::nullopt;
    return Refs{true, at, entries};
  };
  // 0 unvisited, 1 on the path, 2 done; height of each done object.
  std::vector<std::uint8_t> state(static_cast<std::size_t>(count), 0);
  std::vector<std::uint32_t> height(static_cast<std::size_t>(count), 0);
  struct Frame {
    std::uint64_t index;
    Refs refs;
    std::uint64_t next;
  };
  std::vector<Frame> path;
  bool tooLarge = false;
  const auto enter = [&](std::uint64_t index) {
    const auto refs = refsOf(index);
    if (!refs) return false;
    if (refs->tooLarge) {
      tooLarge = true;
      return false;
    }
    state[index] = 1;
    path.push_back({index, *refs, 0});
    return true;
  };
  const auto unread = [&] { return tooLarge ? Shape::DictionaryTooLarge : Shape::Fits; };
  if (!enter(top)) return unread();
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next == frame.refs.count) {
      std::uint32_t tallest = 0;
      for (std::uint64_t k = 0; k < frame.refs.count; ++k) {
        const std::uint64_t child = readBig(bytes.data() + frame.refs.first + k * refSize, refSize);
        tallest = std::max(tallest, height[child]);
      }
      height[frame.index] = frame.refs.container ? tallest + 1 : 0;
      if (height[frame.index] > kMaxOpenContainers) return Shape::TooDeep;
      state[frame.index] = 2;
      path.pop_back();
      continue;
    }
    const std::uint64_t child =
        readBig(bytes.data() + frame.refs.first + frame.next * refSize, refSize);
    ++frame.next;
    if (child >= count) return Shape::Fits;
    if (state[child] == 1) return Shape::TooDeep;  // a cycle: no tree has one
    if (state[child] == 0 && !enter(child)) return unread();
  }
  return Shape::Fits;
}

Shape shapeOf(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.starts_with("bplist") ? binaryShape(bytes) : xmlShape(text);
}

}  // namespace

std::optional<nlohmann::json> parsePropertyList(const std::vector<std::uint8_t>& bytes,
                                                ErrorPtr* error) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    setError(error, kPropertyListReadCorruptError,
             "The data couldn't be read: not a property list");
    return std::nullopt;
  }
  switch (shapeOf(bytes)) {
    case Shape::Fits:
      break;
    case Shape::TooDeep:
      setError(error, kPropertyListReadCorruptError,
               "The data couldn't be read: nested deeper than " +
                   std::to_string(kPropertyListMaxDepth) + " levels");
      return std::nullopt;
    case Shape::DictionaryTooLarge:
      setError(error, kPropertyListReadCorruptError,
               "The data couldn't be read: a dictionary holds more than " +
                   std::to_string(kPropertyListMaxDictionaryEntries) + " entries");
      return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (root && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
    // A NUL byte inside a key or a string (binary files, or a stray byte in XML) makes libplist's
    // key and string getters assert, which ends the process. Its XML writer cuts such keys at the
    // NUL, so one pass through XML gives a tree every getter can read. Files without a NUL byte
    // (every XML file the library writes) skip this.
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    plist_t normalised = nullptr;
    if (xml) {
      plist_from_xml(xml, length, &normalised);
      plist_to_xml_free(xml);
    }
    root.reset(normalised);
  }
  if (!root) {
    setError(error, kPropertyListReadCorruptError,
             "The data couldn't be read because it isn't in the correct format.");
    return std::nullopt;
  }
  auto value = toJSON(root.get(), 0);
  if (!value) {
    setError(error, kPropertyListReadCorruptError,
             "The data couldn't be read: unsupported or too deeply nested property list");
  }
  return value;
}

namespace {

PlistPtr buildTree(const nlohmann::json& value, int depth, ErrorPtr* error) {
  std::string problem;
  PlistPtr node = toPlist(value, depth, problem);
  if (!node) {
    setError(error, kPropertyListWriteInvalidError,
             "The data couldn't be written as a property list: " + problem);
  }
  return node;
}

std::optional<std::vector<std::uint8_t>> encodeTree(plist_t root, ErrorPtr* error) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) {
    setError(error, kPropertyListWriteInvalidError,
             "The data couldn't be written as a property list");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(xml, xml + length);
  plist_to_xml_free(xml);
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PropertyListWriter::write(const nlohmann::json& dictionary,
                                                                   ErrorPtr* error) {
  if (patch(dictionary)) return encodeTree(tree_.get(), error);
  forget();
  PlistPtr root = buildTree(dictionary, 0, error);
  if (!root) return std::nullopt;
  auto bytes = encodeTree(root.get(), error);
  try {
    encoded_ = dictionary;
    tree_ = std::shared_ptr<void>(root.release(), PlistDeleter());
  } catch (...) {
    forget();  // nothing kept: the next write builds afresh
  }
  return bytes;
}

// Brings the kept tree to `dictionary` when both hold the same keys. False when it cannot (no
// tree, other keys, a value without a property-list form): the caller then builds afresh.
bool PropertyListWriter::patch(const nlohmann::json& dictionary) {
  if (!tree_ || !dictionary.is_object() || dictionary.size() != encoded_.size()) return false;
  // Both are sorted maps: the same keys line up one by one.
  auto kept = encoded_.begin();
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it, ++kept) {
    if (it.key() != kept.key()) return false;
  }
  try {
    kept = encoded_.begin();
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it, ++kept) {
      if (*it == *kept) continue;
      PlistPtr value = buildTree(*it, 1, nullptr);
      if (!value) return false;
      // Replaces the value where it stands: the order of the keys, and so the bytes, stay those
      // of a tree built afresh.
      plist_dict_set_item(tree_.get(), it.key().c_str(), value.release());
      *kept = *it;
    }
  } catch (...) {
    return false;
  }
  return true;
}

void PropertyListWriter::forget() {
  tree_.reset();
  encoded_ = nlohmann::json();
}

std::optional<std::vector<std::uint8_t>> writeXMLPropertyList(const nlohmann::json& value,
                                                              ErrorPtr* error) {
  PlistPtr root = buildTree(value, 0, error);
  return root ? encodeTree(root.get(), error) : std::nullopt;
}

}  // namespace wrenfeather::platform
