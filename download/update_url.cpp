/*
 * Marks a URL invalid when it begins with the placeholder's characters; a shorter URL never
 * matches.
 */
#include "download/update_url.h"

#include <string>
#include <string_view>

#include "download/download.h"

namespace pellomar {

bool isInvalidUpdateURL(const std::string& url) {
  return std::string_view(url).substr(0, kPlaceholderUpdateUrlLength) ==
         std::string_view(kPlaceholderUpdateUrl, kPlaceholderUpdateUrlLength);
}

}  // namespace pellomar
