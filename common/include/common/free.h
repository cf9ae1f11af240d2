// Frees a C handle through its library's own release function, so a std::unique_ptr can own it:
//   using CurlPtr = std::unique_ptr<CURL, Free<curl_easy_cleanup>>;
#pragma once

namespace tovik {

template <auto Fn>
struct Free {
    void operator()(auto* p) const { Fn(p); }
};

}  // namespace tovik
