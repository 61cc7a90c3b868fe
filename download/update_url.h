// The update URL that marks a wrapper as having no usable update server. The
// wrapper builder writes it into the tail when it is given no usable URL, and
// the extractor recognises it before fetching anything from it.
#pragma once

#include <cstddef>

namespace pellomar {

// An http URL of 0.0.0.0, the unspecified address, which names no server: the
// extractor never fetches from a URL that starts with it. Only its first kPlaceholderUpdateUrlLength
// characters are compared, so anything appended to it keeps the URL unusable.
inline constexpr char kPlaceholderUpdateUrl[] = "http://0.0.0.0:80/";
inline constexpr std::size_t kPlaceholderUpdateUrlLength = sizeof(kPlaceholderUpdateUrl) - 1;
static_assert(kPlaceholderUpdateUrlLength == 18, "wrapper tails written earlier carry 18 characters");

}  // namespace pellomar
