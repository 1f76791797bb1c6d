/*
 * Turns a TOML or JSON description into a Description. The text is first parsed into a tree of
 * Node values that keep their source lines, so both formats report errors the same way. The tree
 * is then read table by table through TableReader, which refuses unknown keys and wrong kinds.
 * Each carrier gets a selector from its 'match' table, an optional module and a list of blocks.
 * Each block's file is resolved against the description's folder and measured once through a
 * StoredForms cache shared by the whole description. Every problem is thrown as a DescriptionError
 * with file, line and reason.
 */
#include "Description.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "Crc.h"
#include "FlashTable.h"
#include "RuxExc.h"
#include "StoredForm.h"

namespace fs = std::filesystem;

namespace ruxflash {

// A line of 0 or less is left out of the text: "a.toml:12: reason" with a line, "a.toml: no such
// file" without.
DescriptionError::DescriptionError(const std::string& f, int l, const std::string& r)
    : std::runtime_error(f + (l > 0 ? ":" + std::to_string(l) : std::string()) + ": " + r), file(f), line(l), reason(r) {}

namespace {

// A description is a few dozen lines; anything far larger is not one.
constexpr uintmax_t kMaxDescriptionBytes = 1 << 20;
// Nesting limit for both formats: TOML is checked by depth while converting, JSON by the count of
// open containers.
constexpr int kMaxDepth = 16;
// Highest block position a description may give.
constexpr int kMaxPosition = 255;

// The parsed file in one shape for both formats, each value with its line.
struct Node {
    // Other covers values no key accepts: TOML dates and times, and JSON null and binary.
    enum class Kind { Table, Array, String, Integer, Float, Boolean, Other } kind = Kind::Other;
    int line = 0;
    std::string text;
    // Holds the value of an Integer, and 0 or 1 for a Boolean; a Float keeps no value.
    int64_t integer = 0;
    struct Member {
        std::string key;
        // Line of the key itself, used to point at an unknown or repeated key.
        int keyLine;
        std::unique_ptr<Node> value;
    };
    std::vector<Member> members;  // Table, in file order
    std::vector<std::unique_ptr<Node>> items;  // Array
};

const char* KindName(Node::Kind kind) {
    switch (kind) {
        case Node::Kind::Table: return "a table";
        case Node::Kind::Array: return "a list";
        case Node::Kind::String: return "text";
        case Node::Kind::Integer: return "a whole number";
        case Node::Kind::Float: return "a fractional number";
        case Node::Kind::Boolean: return "true or false";
        default: return "a date or time";
    }
}

// ---------------------------------------------------------------- TOML

int TomlLine(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

// depth is 0 at the root, so a value nested more than 16 levels down is refused before its
// children are read.
std::unique_ptr<Node> FromToml(const toml::node& value, const std::string& file, int depth) {
    auto node = std::make_unique<Node>();
    node->line = TomlLine(value.source());
    if (depth > kMaxDepth) throw DescriptionError(file, node->line, "nested too deeply");
    if (const toml::table* table = value.as_table()) {
        node->kind = Node::Kind::Table;
        for (auto&& [key, member] : *table) {
            int keyLine = TomlLine(key.source());
            // A key with no known line (0) takes the line of its value.
            if (keyLine == 0) keyLine = TomlLine(member.source());
            node->members.push_back({std::string(key.str()), keyLine, FromToml(member, file, depth + 1)});
        }
    } else if (const toml::array* array = value.as_array()) {
        node->kind = Node::Kind::Array;
        for (const toml::node& item : *array) node->items.push_back(FromToml(item, file, depth + 1));
    } else if (const auto* text = value.as_string()) {
        node->kind = Node::Kind::String;
        node->text = text->get();
    } else if (const auto* integer = value.as_integer()) {
        node->kind = Node::Kind::Integer;
        node->integer = integer->get();
    } else if (value.is_floating_point()) {
        node->kind = Node::Kind::Float;
    } else if (value.is_boolean()) {
        node->kind = Node::Kind::Boolean;
        node->integer = value.as_boolean()->get() ? 1 : 0;
    }
    return node;
}

std::unique_ptr<Node> ParseToml(const std::string& text, const std::string& file) {
    toml::table table;
    try {
        table = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        throw DescriptionError(file, std::max(1, TomlLine(e.source())), std::string(e.description()));
    }
    auto root = FromToml(table, file, 0);
    root->line = 1;
    return root;
}

// ---------------------------------------------------------------- JSON

// Feeds the JSON reader and keeps the line of the last character that is not
// blank: the reader looks one character past a number, which is never more than
// one blank, so that line is the line of the value just read.
class LineCountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    LineCountingIterator() = default;
    LineCountingIterator(const char* at, int* line, int* lastLine) : m_at(at), m_line(line), m_lastLine(lastLine) {}
    reference operator*() const { return *m_at; }
    // '\r' counts as blank, so CRLF files advance lines on '\n' alone.
    LineCountingIterator& operator++() {
        const char c = *m_at++;
        if (c == '\n') ++*m_line;
        else if (c != ' ' && c != '\t' && c != '\r') *m_lastLine = *m_line;
        return *this;
    }
    LineCountingIterator operator++(int) {
        LineCountingIterator before = *this;
        ++*this;
        return before;
    }
    // Equality looks only at the position, which is how sax_parse finds the end.
    bool operator==(const LineCountingIterator& other) const { return m_at == other.m_at; }
    bool operator!=(const LineCountingIterator& other) const { return m_at != other.m_at; }

private:
    const char* m_at = nullptr;
    int* m_line = nullptr;
    int* m_lastLine = nullptr;
};

// Builds the Node tree from the JSON reader's events. Each value is placed under the innermost
// open container, or becomes the root. An event returning false stops the parse, with the reason
// left in error.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    JsonBuilder(const std::string& file, const int* lastLine) : m_file(file), m_lastLine(lastLine) {}

    std::unique_ptr<Node> Take() { return std::move(m_root); }
    // The line of the last non-blank character read when the parse stopped.
    int ErrorLine() const { return *m_lastLine; }
    std::string error;

    bool null() override { return Scalar(Node::Kind::Other); }
    bool boolean(bool value) override { return Scalar(Node::Kind::Boolean, value ? 1 : 0); }
    bool number_integer(number_integer_t value) override { return Scalar(Node::Kind::Integer, value); }
    bool number_unsigned(number_unsigned_t value) override {
        // An unsigned value above INT64_MAX becomes a Float. A key that wants a whole number then
        // reports the wrong kind, not a wrapped value.
        if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar(Node::Kind::Float);
        return Scalar(Node::Kind::Integer, static_cast<int64_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override { return Scalar(Node::Kind::Float); }
    bool string(string_t& value) override {
        auto node = Make(Node::Kind::String);
        node->text = value;
        return Place(std::move(node));
    }
    bool binary(binary_t&) override { return Scalar(Node::Kind::Other); }
    bool start_object(std::size_t) override { return Open(Node::Kind::Table); }
    bool key(string_t& value) override {
        m_key = value;
        // The key's line is noted now and used when its value is placed.
        m_keyLine = *m_lastLine;
        // A key given twice in one object would hide one of the values.
        for (const Node::Member& m : m_open.back()->members) {
            if (m.key == value) {
                error = "'" + value + "' is given twice (also at line " + std::to_string(m.keyLine) + ")";
                return false;
            }
        }
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Node::Kind::Array); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        // The reader's own text starts with its class and code: keep the reason.
        if (const size_t colon = error.find(": "); colon != std::string::npos) error.erase(0, colon + 2);
        // If an "at line" part is still there, the text is cut again after the ': ' that follows
        // it.
        if (const size_t at = error.find("at line"); at != std::string::npos) {
            if (const size_t colon = error.find(": ", at); colon != std::string::npos) error.erase(0, colon + 2);
        }
        return false;
    }

private:
    std::unique_ptr<Node> Make(Node::Kind kind, int64_t integer = 0) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->integer = integer;
        node->line = *m_lastLine;
        return node;
    }
    bool Scalar(Node::Kind kind, int64_t integer = 0) { return Place(Make(kind, integer)); }
    // A container is pushed on m_open after it is placed. The raw pointer stays valid because
    // moving a unique_ptr does not move the Node it owns.
    bool Place(std::unique_ptr<Node> node) {
        Node* raw = node.get();
        if (m_open.empty()) {
            m_root = std::move(node);
        } else if (m_open.back()->kind == Node::Kind::Table) {
            m_open.back()->members.push_back({m_key, m_keyLine, std::move(node)});
        } else {
            m_open.back()->items.push_back(std::move(node));
        }
        if (raw->kind == Node::Kind::Table || raw->kind == Node::Kind::Array) m_open.push_back(raw);
        return true;
    }
    bool Open(Node::Kind kind) {
        // At 16 open containers a further one is refused with a reason.
        if (static_cast<int>(m_open.size()) >= kMaxDepth) {
            error = "nested too deeply";
            return false;
        }
        return Place(Make(kind));
    }
    bool Close() {
        m_open.pop_back();
        return true;
    }

    std::string m_file;
    const int* m_lastLine;
    std::unique_ptr<Node> m_root;
    // Containers opened and not yet closed, innermost last.
    std::vector<Node*> m_open;
    // The key read most recently, used when the next value is placed in a table.
    std::string m_key;
    int m_keyLine = 0;
};

std::unique_ptr<Node> ParseJson(const std::string& text, const std::string& file) {
    int line = 1, lastLine = 1;
    JsonBuilder builder(file, &lastLine);
    LineCountingIterator first(text.data(), &line, &lastLine), last(text.data() + text.size(), &line, &lastLine);
    // On failure the error gives the builder's reason, or "not valid JSON" when none was set, at
    // the last line reached.
    const bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (!ok) throw DescriptionError(file, builder.ErrorLine(), builder.error.empty() ? "not valid JSON" : builder.error);
    return builder.Take();
}

// ---------------------------------------------------------------- meaning

// Reads the members of one table, refusing keys it does not know.
class TableReader {
public:
    // Checks every key of the table at once against the known list, so a misspelt key is reported
    // even if nothing asks for it. The message lists the known keys in order.
    TableReader(const Node& table, const std::string& file, const char* what,
                std::initializer_list<const char*> known)
        : m_table(table), m_file(file) {
        for (const Node::Member& m : table.members) {
            if (std::find_if(known.begin(), known.end(), [&](const char* k) { return m.key == k; }) == known.end()) {
                std::string list;
                for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
                throw DescriptionError(file, m.keyLine,
                                       "unknown key '" + m.key + "' in " + what + " (known: " + list + ")");
            }
        }
    }

    // Returns the first member with that key: TOML forbids repeats, and the JSON builder refuses
    // them.
    const Node* Find(const char* key) const {
        for (const Node::Member& m : m_table.members)
            if (m.key == key) return m.value.get();
        return nullptr;
    }
    const Node& Require(const char* key, const char* what) const {
        const Node* node = Find(key);
        // A missing key has no line of its own, so the error points at the table's line.
        if (!node) throw DescriptionError(m_file, m_table.line, std::string(what) + " lacks '" + key + "'");
        return *node;
    }
    // An absent key gives null; a present key of another kind throws, naming both kinds.
    const Node* Of(const char* key, Node::Kind kind) const {
        const Node* node = Find(key);
        if (node && node->kind != kind)
            throw DescriptionError(m_file, node->line, std::string("'") + key + "' must be " + KindName(kind) +
                                                           ", not " + KindName(node->kind));
        return node;
    }
    std::optional<std::string> Text(const char* key) const {
        const Node* node = Of(key, Node::Kind::String);
        return node ? std::optional<std::string>(node->text) : std::nullopt;
    }
    std::optional<int> Integer(const char* key, int64_t min, int64_t max) const {
        const Node* node = Of(key, Node::Kind::Integer);
        if (!node) return std::nullopt;
        // The range is checked on the 64-bit value before narrowing to int, so an out-of-range
        // number cannot wrap.
        if (node->integer < min || node->integer > max) {
            throw DescriptionError(m_file, node->line, std::string("'") + key + "' must lie in " +
                                                           std::to_string(min) + ".." + std::to_string(max));
        }
        return static_cast<int>(node->integer);
    }
    // An absent key falls back to the table's line.
    int LineOf(const char* key) const {
        const Node* node = Find(key);
        return node ? node->line : m_table.line;
    }

private:
    // Both are references, so the table and the file name must outlive the reader; each reader
    // here lives within one call.
    const Node& m_table;
    const std::string& m_file;
};

std::string Lower(std::string s) {
    // Goes through unsigned char because std::tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

CarrierSelector ReadSelector(const Node& node, const std::string& file) {
    if (node.kind != Node::Kind::Table)
        throw DescriptionError(file, node.line, std::string("'match' must be a table, not ") + KindName(node.kind));
    TableReader r(node, file, "'match'", {"index", "bus", "type", "board", "name", "module"});
    CarrierSelector s;
    s.line = node.line;
    // Every field is optional; index, type and board accept 0..INT32_MAX.
    s.index = r.Integer("index", 0, INT32_MAX);
    if (auto bus = r.Text("bus")) {
        // 'bus' is matched without regard to case: "PCI" and "pci" both give 0, and "usb" gives 1.
        const std::string b = Lower(*bus);
        if (b != "pci" && b != "usb") throw DescriptionError(file, r.LineOf("bus"), "'bus' must be \"pci\" or \"usb\"");
        s.bus = b == "pci" ? 0 : 1;
    }
    s.type = r.Integer("type", 0, INT32_MAX);
    s.board = r.Integer("board", 0, INT32_MAX);
    s.name = r.Text("name");
    s.module = r.Text("module");
    // Unknown keys were already refused, so any member here is a known field.
    if (node.members.empty())
        throw DescriptionError(file, node.line,
                               "'match' names no field (index, bus, type, board, name or module): an empty match "
                               "would take every carrier");
    return s;
}

void ParseVersion(const TableReader& r, const std::string& file, DescribedBlock& block) {
    const Node* node = r.Find("version");
    // Without 'version', the block's version fields keep their defaults.
    if (!node) return;
    if (node->kind != Node::Kind::String)
        throw DescriptionError(file, node->line, "'version' must be text such as \"1.2\" (major.minor)");
    const std::string& v = node->text;
    const size_t dot = v.find('.');
    auto number = [&](const std::string& part) {
        // Nine digits at most keep std::stoi within int, and a sign, a blank or an empty part is
        // refused. "1.2" gives 1 and 2, while "1.2.3" fails on "2.3".
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            throw DescriptionError(file, node->line, "version '" + v + "' is not major.minor (e.g. \"1.2\")");
        return std::stoi(part);
    };
    // Text with no dot is refused through the empty-part check.
    if (dot == std::string::npos) number("");
    block.verMajor = number(v.substr(0, dot));
    block.verMinor = number(v.substr(dot + 1));
}

// The stored form of each file, read once however many carriers take it.
class StoredForms {
public:
    // The cache is keyed by the block's absolute, normalized path, so blocks that reach one file
    // by different relative names share one read.
    void Measure(DescribedBlock& block, const std::string& file, int line) {
        auto known = m_cache.find(block.path);
        if (known == m_cache.end()) known = m_cache.emplace(block.path, Read(block, file, line)).first;
        block.storedBytes = known->second.first;
        block.crc = known->second.second;
    }

private:
    static std::pair<uint32_t, uint32_t> Read(const DescribedBlock& block, const std::string& file, int line) {
        std::error_code ec;
        // status with an error code keeps a failed lookup from throwing; it is reported as no such
        // file.
        const fs::file_status status = fs::status(block.path, ec);
        if (ec || !fs::exists(status)) throw DescriptionError(file, line, block.file + ": no such file");
        if (fs::is_directory(status)) throw DescriptionError(file, line, block.file + ": is a folder");
        // A device or a pipe has no end to read up to.
        if (!fs::is_regular_file(status)) throw DescriptionError(file, line, block.file + ": not a regular file");
        if (!std::ifstream(block.path, std::ios::binary))
            throw DescriptionError(file, line, block.file + ": cannot be read");
        // An empty file is refused only when its size could be read; a size error is left to the
        // reads below.
        if (fs::file_size(block.path, ec) == 0 && !ec) throw DescriptionError(file, line, block.file + ": is empty");
        try {
            uint32_t size = 0;
            // A null buffer asks only for the stored size, and the second call fills a buffer of
            // that size. A size of 0 or a nonzero return means there is nothing to store.
            rux::flash::ReadStoredForm(block.path.c_str(), nullptr, size);
            std::vector<uint8_t> data(size);
            if (size == 0 || rux::flash::ReadStoredForm(block.path.c_str(), data.data(), size) != 0)
                throw DescriptionError(file, line, block.file + ": holds nothing to store");
            // The checksum is computed over the stored form, not over the file's raw bytes.
            return {size, CCrc().Compute(data.data(), static_cast<int>(data.size()))};
        } catch (const RUXExc& e) {
            throw DescriptionError(file, line, block.file + ": cannot be read as a flash block (" +
                                                   std::string(e.szMessage) + ")");
        }
    }
    std::map<std::string, std::pair<uint32_t, uint32_t>> m_cache;
};

DescribedBlock ReadBlock(const Node& node, const std::string& file, const std::string& folder, StoredForms& forms) {
    if (node.kind != Node::Kind::Table)
        throw DescriptionError(file, node.line, std::string("a block must be a table, not ") + KindName(node.kind));
    TableReader r(node, file, "a block", {"position", "file", "type", "version", "comment"});
    DescribedBlock block;
    block.line = node.line;
    const Node& position = r.Require("position", "the block");
    if (position.kind != Node::Kind::Integer || position.integer < 0 || position.integer > kMaxPosition)
        throw DescriptionError(file, position.line,
                               "'position' must be a whole number in 0.." + std::to_string(kMaxPosition));
    block.position = static_cast<int>(position.integer);
    // The block's line becomes the position's line, which the duplicate-position message in
    // ReadCarrier quotes.
    block.line = position.line;

    const Node& name = r.Require("file", "the block");
    if (name.kind != Node::Kind::String || name.text.empty())
        throw DescriptionError(file, name.line, "'file' must be the name of a file");
    block.file = name.text;
    const fs::path given(name.text);
    // A relative name is taken from the description's folder, not the working directory:
    // "fw/top.bit" in /work/desc.toml becomes /work/fw/top.bit.
    block.path = (given.is_absolute() ? given : fs::absolute(fs::path(folder) / given)).lexically_normal().string();
    // The table keeps the full path in 260 bytes.
    if (block.path.size() >= sizeof(FlashBlockEntry{}.szFileName))
        throw DescriptionError(file, name.line, block.file + ": the full path is longer than 259 bytes");

    // The engine stores a file whose full path holds ".bit" as a bitstream: that
    // decides the stored form, the type is what the table records.
    block.type = block.path.find(".bit") != std::string::npos ? 0 : 1;
    // 'type' overrides what the path implies: /work/cal.dat is data (1) by default and a bitstream
    // (0) with type = "bitstream".
    if (auto type = r.Text("type")) {
        if (*type == "bitstream") block.type = 0;
        else if (*type == "data") block.type = 1;
        else throw DescriptionError(file, r.LineOf("type"), "'type' must be \"bitstream\" or \"data\"");
    }
    ParseVersion(r, file, block);
    block.comment = r.Text("comment").value_or("");
    // One byte of the comment field is kept for its terminator, so 1023 bytes is the limit.
    if (block.comment.size() >= sizeof(FlashBlockEntry{}.szComment))
        throw DescriptionError(file, r.LineOf("comment"), "'comment' is longer than 1023 bytes");
    // Measured last, once every key is valid, and blamed on the line of 'file'.
    forms.Measure(block, file, name.line);
    return block;
}

DescribedCarrier ReadCarrier(const Node& node, const std::string& file, const std::string& folder, StoredForms& forms) {
    if (node.kind != Node::Kind::Table)
        throw DescriptionError(file, node.line, std::string("a carrier must be a table, not ") + KindName(node.kind));
    TableReader r(node, file, "a carrier", {"match", "module", "block"});
    DescribedCarrier carrier;
    carrier.line = node.line;
    carrier.selector = ReadSelector(r.Require("match", "the carrier"), file);
    // 'module' takes non-empty text or a positive type number, which is kept as decimal text, so
    // 42 becomes "42". Zero, a negative number or empty text is refused.
    if (const Node* module = r.Find("module")) {
        if (module->kind == Node::Kind::String && !module->text.empty()) carrier.module = module->text;
        else if (module->kind == Node::Kind::Integer && module->integer > 0 && module->integer <= INT32_MAX)
            carrier.module = std::to_string(module->integer);
        else throw DescriptionError(file, module->line, "'module' must be a module name or a type number");
        carrier.moduleLine = module->line;
    }
    // The 'block' list is optional, so a carrier may be described without blocks.
    if (const Node* blocks = r.Of("block", Node::Kind::Array)) {
        std::map<int, int> positions;  // position -> line
        for (const auto& item : blocks->items) {
            DescribedBlock block = ReadBlock(*item, file, folder, forms);
            // Positions must be unique within one carrier. The map keeps the first line for each
            // position, so the error can name both.
            const auto [seen, fresh] = positions.emplace(block.position, block.line);
            if (!fresh) {
                throw DescriptionError(file, block.line, "position " + std::to_string(block.position) +
                                                             " is already given at line " + std::to_string(seen->second));
            }
            carrier.blocks.push_back(std::move(block));
        }
    }
    return carrier;
}

}  // namespace

Description ParseDescription(const std::string& text, const std::string& file, bool json, const std::string& folder) {
    const std::unique_ptr<Node> root = json ? ParseJson(text, file) : ParseToml(text, file);
    // A JSON document whose top is not an object gives a non-table root and is refused.
    if (!root || root->kind != Node::Kind::Table)
        throw DescriptionError(file, root ? root->line : 1, "the description must be a table of carriers");
    TableReader r(*root, file, "the description", {"carrier"});
    const Node* carriers = r.Of("carrier", Node::Kind::Array);
    if (!carriers || carriers->items.empty())
        throw DescriptionError(file, carriers ? carriers->line : 1, "the description names no carrier");
    Description description;
    description.file = file;
    // One cache for the whole description, so a file used on several carriers is read once.
    StoredForms forms;
    for (const auto& item : carriers->items) description.carriers.push_back(ReadCarrier(*item, file, folder, forms));
    return description;
}

Description LoadDescription(const std::string& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || !fs::exists(status)) throw DescriptionError(file, 0, "no such file");
    if (!fs::is_regular_file(status)) throw DescriptionError(file, 0, "not a regular file");
    // Files over 1 MiB (1,048,576 bytes) are refused before being read.
    if (fs::file_size(file, ec) > kMaxDescriptionBytes)
        throw DescriptionError(file, 0, "larger than a description can be (1 MiB)");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DescriptionError(file, 0, "cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Only a ".json" extension selects JSON; every other name is read as TOML.
    const bool json = fs::path(file).extension() == ".json";
    // Relative block file names are resolved against this absolute folder.
    const std::string folder = fs::absolute(fs::path(file)).parent_path().string();
    return ParseDescription(text, file, json, folder);
}

}  // namespace ruxflash
