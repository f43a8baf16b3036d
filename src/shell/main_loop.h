#pragma once
// Hands work to the thread that runs the event loop; WebKit objects may only be touched there.
#include <functional>

namespace shell {

void post_to_main(std::function<void()> job);

}  // namespace shell
