// Owning handles for libcurl's easy handle and string lists, shared by the
// services that make outgoing requests (http fetch, the updater).
#pragma once

#include <string>

#include <curl/curl.h>

namespace tarnel::services {

struct CurlEasy {
    CURL* h = curl_easy_init();
    CurlEasy() = default;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy() { curl_easy_cleanup(h); }
};

struct CurlList {
    curl_slist* list = nullptr;
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace tarnel::services
