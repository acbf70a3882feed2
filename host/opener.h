// The system opener: the one host service the page uses, for links to outside
// web sites. The host checks the address itself; the page script's check alone
// would let any script in the page open anything.
#pragma once

#include <string>
#include <string_view>

namespace pm::host {

// Whether `url` may go to the default browser: an absolute http or https
// address whose host is not a localhost name or a loopback address.
bool is_external_web_url(std::string_view url);

// Opens `url` in the default browser when it is external; answers false otherwise.
bool open_url(const std::string& url);

}  // namespace pm::host
