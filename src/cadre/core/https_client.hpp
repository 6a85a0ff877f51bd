#pragma once
// HTTPS requests of the updater, over libcurl with the system's
// certificate store. Redirects are followed, to HTTPS only.

#include "cadre/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::cadre {

struct HttpsOptions {
    std::filesystem::path ca_file;  // empty: the system's store
    std::string user_agent;
};

// The body of a GET that answered 2xx, at most `limit` bytes.
Result<std::string> https_get(const std::string& url, const HttpsOptions& options, std::size_t limit);

// Each received chunk's size, and the total when the server announced it.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::size_t>)>;

// Writes the body into `file`, which it creates or truncates.
Result<void> https_download(const std::string& url, const std::filesystem::path& file, const HttpsOptions& options,
                            std::size_t limit, const ChunkCallback& on_chunk);

}  // namespace orvane::cadre
