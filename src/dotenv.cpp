#include "src/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "common/ascii.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace tarvik {
namespace {

// Substitution copies earlier values, so each line could double what the file
// holds: a few hundred bytes would expand to gigabytes. The file may add at
// most this much by substituting its own earlier values; a line that would go
// past it is malformed. Values that come from the process environment are the
// operator's and count only against the bound on all the file sets.
constexpr std::size_t kMaxSubstitutedBytes = std::size_t{1} << 20;

using tarvik::ascii::is_alnum;
using tarvik::ascii::is_alpha;
// A .env file's blanks are the space and the tab.
constexpr auto is_blank = tarvik::ascii::is_space_or_tab;

// Physical lines, one at a time, without their line feed or the carriage
// return before it. A line stays valid until the next call.
class LineSource {
public:
    enum class Next { Line, End, Stop };
    virtual Next next(std::string_view& line) = 0;

protected:
    ~LineSource() = default;

    // `raw` is everything before the line feed, if there was one.
    static Next cut(std::string_view raw, bool had_line_feed, std::string_view& line) {
        if (raw.size() > kDotenvMaxBytes) return Next::Stop;
        if (had_line_feed && raw.ends_with('\r')) raw.remove_suffix(1);
        line = raw;
        return Next::Line;
    }
};

class TextLines final : public LineSource {
public:
    explicit TextLines(std::string_view text) : text_(text) {}

    Next next(std::string_view& line) override {
        if (text_.empty()) return Next::End;
        const auto end = text_.find('\n');
        const std::string_view raw = text_.substr(0, end);
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
        return cut(raw, end != std::string_view::npos, line);
    }

private:
    std::string_view text_;
};

// Reads a piece at a time, so a huge file costs no more than its longest line.
class FileLines final : public LineSource {
public:
    FileLines(int fd, std::size_t chunk) : fd_(fd), chunk_(chunk == 0 ? 1 : chunk) {}

    Next next(std::string_view& line) override {
        for (;;) {
            const auto end = buffer_.find('\n', start_ + scanned_);
            if (end != std::string::npos) {
                const std::string_view raw = std::string_view(buffer_).substr(start_, end - start_);
                start_ = end + 1;
                scanned_ = 0;
                return cut(raw, true, line);
            }
            scanned_ = buffer_.size() - start_;
            if (scanned_ > kDotenvMaxBytes) return Next::Stop;
            if (at_eof_) {
                if (scanned_ == 0) return Next::End;
                const std::string_view raw = std::string_view(buffer_).substr(start_);
                start_ = buffer_.size();
                scanned_ = 0;
                return cut(raw, false, line);
            }
            buffer_.erase(0, start_);
            start_ = 0;
            if (!read_more()) return Next::Stop;
        }
    }

private:
    bool read_more() {
        const std::size_t held = buffer_.size();
        buffer_.resize(held + chunk_);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data() + held, chunk_);
            if (n >= 0) {
                buffer_.resize(held + static_cast<std::size_t>(n));
                at_eof_ = n == 0;
                return true;
            }
            if (errno != EINTR) {
                buffer_.resize(held);
                return false;
            }
        }
    }

    int fd_;
    std::size_t chunk_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // bytes from start_ on known to hold no line feed
    bool at_eof_ = false;
};

class Parser {
public:
    Parser(LineSource& lines, const DotenvEnv& env) : lines_(lines), env_(env) {}

    bool run() {
        for (;;) {
            switch (lines_.next(rest_)) {
                case LineSource::Next::End:
                    return true;
                case LineSource::Next::Stop:
                    return false;
                case LineSource::Next::Line:
                    break;
            }
            if (!is_valid_utf8(rest_) || !statement()) return false;
        }
    }

private:
    // Enters the next line from inside a quoted piece; an unclosed quote at the end is malformed.
    bool continue_quoted(std::string& value) {
        if (lines_.next(rest_) != LineSource::Next::Line) return false;
        return append(value, "\n") && is_valid_utf8(rest_);
    }

    // Every byte of a value goes through here, so it can never outgrow what is left.
    bool append(std::string& value, std::string_view piece) const {
        if (piece.size() > room_ - value.size()) return false;
        value += piece;
        return true;
    }

    bool at_end() const { return rest_.empty(); }
    char peek() const { return rest_.front(); }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) rest_.remove_prefix(1);
    }

    bool statement() {
        skip_blanks();
        if (at_end() || peek() == '#') return true;
        if (rest_.starts_with("export") && rest_.size() > 6 && is_blank(rest_[6])) {
            std::string_view after = rest_.substr(6);
            while (!after.empty() && is_blank(after.front())) after.remove_prefix(1);
            // "export = 1" assigns a variable named export.
            if (!after.starts_with('=')) rest_ = after;
        }

        std::size_t len = 0;
        if (!at_end() && (is_alpha(peek()) || peek() == '_')) {
            len = 1;
            while (len < rest_.size() &&
                   (is_alnum(rest_[len]) || rest_[len] == '_' || rest_[len] == '.')) {
                ++len;
            }
        }
        if (len == 0) return false;
        const std::string name(rest_.substr(0, len));
        rest_.remove_prefix(len);

        skip_blanks();
        if (at_end() || peek() != '=') return false;
        rest_.remove_prefix(1);
        if (++assignments_ > kDotenvMaxAssignments) return false;
        if (name.size() > kDotenvMaxBytes - set_bytes_) return false;
        room_ = kDotenvMaxBytes - set_bytes_ - name.size();
        const std::size_t before = rest_.size();
        skip_blanks();

        std::string value;
        const bool comment_only = rest_.size() < before && !at_end() && peek() == '#';
        if (!comment_only && !read_value(value)) return false;
        skip_blanks();
        if (!at_end() && peek() != '#') return false;
        if (value.find('\0') != std::string::npos) return false;

        set_bytes_ += name.size() + value.size();
        if (!env_.get(name)) {
            env_.set(name, value);
            placed_.insert(name);
        }
        file_values_[name] = std::move(value);
        return true;
    }

    // Reads joined pieces up to the first unquoted blank or the end of the line.
    bool read_value(std::string& value) {
        while (!at_end() && !is_blank(peek())) {
            const char c = peek();
            rest_.remove_prefix(1);
            bool ok = true;
            if (c == '\'') {
                ok = single_quoted(value);
            } else if (c == '"') {
                ok = double_quoted(value);
            } else {
                ok = expand(c, value);
            }
            if (!ok) return false;
        }
        return true;
    }

    // Escapes and substitutions work alike unquoted and inside double quotes.
    bool expand(char c, std::string& value) {
        if (c == '\\') return escape(value);
        if (c == '$') return substitute(value);
        return append(value, std::string_view(&c, 1));
    }

    bool single_quoted(std::string& value) {
        for (;;) {
            const auto close = rest_.find('\'');
            if (close != std::string_view::npos) {
                if (!append(value, rest_.substr(0, close))) return false;
                rest_.remove_prefix(close + 1);
                return true;
            }
            if (!append(value, rest_)) return false;
            rest_ = {};
            if (!continue_quoted(value)) return false;
        }
    }

    bool double_quoted(std::string& value) {
        for (;;) {
            if (at_end()) {
                if (!continue_quoted(value)) return false;
                continue;
            }
            const char c = peek();
            rest_.remove_prefix(1);
            if (c == '"') return true;
            if (!expand(c, value)) return false;
        }
    }

    // Called after the backslash.
    bool escape(std::string& value) {
        if (at_end()) return false;
        const char c = peek();
        rest_.remove_prefix(1);
        switch (c) {
            case '\\':
            case '\'':
            case '"':
            case '$':
            case ' ':
            case '\t':
                return append(value, std::string_view(&c, 1));
            case 'n':
                return append(value, "\n");
            default:
                return false;
        }
    }

    // Called after the dollar sign.
    bool substitute(std::string& value) {
        std::string name;
        if (!at_end() && peek() == '{') {
            const auto close = rest_.find('}');
            if (close == std::string_view::npos) return false;
            name = rest_.substr(1, close - 1);
            rest_.remove_prefix(close + 1);
        } else {
            std::size_t len = 0;
            while (len < rest_.size() && is_alnum(rest_[len])) ++len;
            if (len == 0) return append(value, "$");
            name = rest_.substr(0, len);
            rest_.remove_prefix(len);
        }
        std::optional<std::string> found = env_.get(name);
        bool own = found && placed_.contains(name);
        if (!found) {
            if (auto earlier = file_values_.find(name); earlier != file_values_.end()) {
                found = earlier->second;
                own = true;
            }
        }
        if (!found) return true;
        if (own) {
            if (found->size() > kMaxSubstitutedBytes - substituted_) return false;
            substituted_ += found->size();
        }
        return append(value, *found);
    }

    LineSource& lines_;
    std::string_view rest_;
    const DotenvEnv& env_;
    // What the file itself assigned, whether or not the environment took it.
    std::map<std::string, std::string> file_values_;
    // The names whose environment value this file put there.
    std::set<std::string> placed_;
    std::size_t substituted_ = 0;
    // Names and values of all assignments so far, and how many there were.
    std::size_t set_bytes_ = 0;
    std::size_t assignments_ = 0;
    // What the value being read may still take.
    std::size_t room_ = 0;
};

}  // namespace

bool apply_dotenv_text(std::string_view text, const DotenvEnv& env) {
    TextLines lines(text);
    return Parser(lines, env).run();
}

bool apply_dotenv_file(int fd, const DotenvEnv& env, std::size_t chunk) {
    FileLines lines(fd, chunk);
    return Parser(lines, env).run();
}

void load_dotenv_from(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path current = std::filesystem::absolute(dir, ec);
    if (ec) return;

    for (;;) {
        const std::filesystem::path candidate = current / ".env";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) break;
        } else if (errno != ENOENT) {
            return;
        }
        std::filesystem::path parent = current.parent_path();
        if (parent.empty() || parent == current) return;
        current = std::move(parent);
    }

    const UniqueFd fd(::open((current / ".env").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    apply_dotenv_file(fd.get(),
                      DotenvEnv{
                          .get = [](const std::string& name) -> std::optional<std::string> {
                              const char* value = std::getenv(name.c_str());
                              if (value == nullptr) return std::nullopt;
                              return std::string(value);
                          },
                          .set = [](const std::string& name,
                                    const std::string& value) { ::setenv(name.c_str(), value.c_str(), 0); },
                      });
}

void load_dotenv() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) load_dotenv_from(cwd);
}

}  // namespace tarvik
