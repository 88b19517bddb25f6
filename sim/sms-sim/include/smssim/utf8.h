// SPDX-License-Identifier: MIT
// UTF-8 sequences in the bytes the simulator shows and logs.
#pragma once

#include <cstddef>
#include <string>

namespace smssim {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0. Sets
// *code to the code point when code is not null.
size_t utf8_length(const std::string &s, size_t i, unsigned *code = nullptr);

}  // namespace smssim
