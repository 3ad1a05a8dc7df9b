// The window's opener of the product page: the platform's browser start,
// refused for any address that is not the product page.


#include "platform/browser/download_page.h"

namespace bw {

bool open_product_page_in_browser(std::string_view address) { return open_product_page(address).ok(); }

}  // namespace bw
