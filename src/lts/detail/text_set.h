#pragma once
// A small fixed set of texts tested by whole-text equality: a mask of the member lengths rules out
// most texts before any byte is compared.
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::lts::detail {

class TextSet {
  public:
    constexpr explicit TextSet(std::span<const std::string_view> members) : members_(members) {
        for (std::string_view m : members) {
            if (m.size() < 64) {
                lengths_ |= std::uint64_t{1} << m.size();
            } else {
                long_members_ = true;
            }
        }
    }

    constexpr bool contains(std::string_view text) const {
        if (text.size() < 64 ? ((lengths_ >> text.size()) & 1) == 0 : !long_members_) {
            return false;
        }
        for (std::string_view m : members_) {
            if (m == text) {
                return true;
            }
        }
        return false;
    }

    constexpr std::span<const std::string_view> members() const { return members_; }

  private:
    std::span<const std::string_view> members_;
    std::uint64_t lengths_ = 0;
    bool long_members_ = false;
};

} // namespace corvane::lts::detail
