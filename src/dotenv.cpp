#include "src/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"

namespace tarvik {
namespace {

// Substitution copies earlier values, so each line could double what the file
// holds: a few hundred bytes would expand to gigabytes. The file may add at
// most this much by substituting its own earlier values; a line that would go
// past it is malformed. Values that come from the process environment are the
// operator's and do not count, so an ordinary file loads whole.
constexpr std::size_t kMaxSubstitutedBytes = std::size_t{1} << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

class Parser {
public:
    Parser(std::string_view text, const DotenvEnv& env) : lines_(split_lines(text)), env_(env) {}

    bool run() {
        while (next_line_ < lines_.size()) {
            if (!enter_next_line() || !statement()) return false;
        }
        return true;
    }

private:
    // Moves to the next physical line; false at the end or when the line is not UTF-8.
    bool enter_next_line() {
        if (next_line_ >= lines_.size()) return false;
        rest_ = lines_[next_line_++];
        return is_valid_utf8(rest_);
    }

    // Enters the next line from inside a quoted piece; an unclosed quote at the end is malformed.
    bool continue_quoted(std::string& value) {
        if (next_line_ >= lines_.size()) return false;
        value += '\n';
        return enter_next_line();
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
                   (is_alpha(rest_[len]) || is_digit(rest_[len]) || rest_[len] == '_' || rest_[len] == '.')) {
                ++len;
            }
        }
        if (len == 0) return false;
        const std::string name(rest_.substr(0, len));
        rest_.remove_prefix(len);

        skip_blanks();
        if (at_end() || peek() != '=') return false;
        rest_.remove_prefix(1);
        const std::size_t before = rest_.size();
        skip_blanks();

        std::string value;
        const bool comment_only = rest_.size() < before && !at_end() && peek() == '#';
        if (!comment_only && !read_value(value)) return false;
        skip_blanks();
        if (!at_end() && peek() != '#') return false;
        if (value.find('\0') != std::string::npos) return false;

        file_values_[name] = value;
        if (!env_.get(name)) {
            env_.set(name, value);
            placed_.insert(name);
        }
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
        value += c;
        return true;
    }

    bool single_quoted(std::string& value) {
        for (;;) {
            const auto close = rest_.find('\'');
            if (close != std::string_view::npos) {
                value += rest_.substr(0, close);
                rest_.remove_prefix(close + 1);
                return true;
            }
            value += rest_;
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
                value += c;
                return true;
            case 'n':
                value += '\n';
                return true;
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
            while (len < rest_.size() && (is_alpha(rest_[len]) || is_digit(rest_[len]))) ++len;
            if (len == 0) {
                value += '$';
                return true;
            }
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
        value += *found;
        return true;
    }

    std::vector<std::string_view> lines_;
    std::size_t next_line_ = 0;
    std::string_view rest_;
    const DotenvEnv& env_;
    // What the file itself assigned, whether or not the environment took it.
    std::map<std::string, std::string> file_values_;
    // The names whose environment value this file put there.
    std::set<std::string> placed_;
    std::size_t substituted_ = 0;
};

}  // namespace

bool apply_dotenv_text(std::string_view text, const DotenvEnv& env) { return Parser(text, env).run(); }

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

    const int fd = ::open((current / ".env").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    ::close(fd);

    apply_dotenv_text(text, DotenvEnv{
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
