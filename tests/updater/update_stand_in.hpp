#pragma once
// An instance as the updater sees one, on a loopback port: it answers
// GET /api/update/manifest with its manifest and GET /api/update/binary with
// its executable, and counts what it was asked. It stands in for the maker's
// endpoint, its backup and the LAN peers.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "updater/updater_manifest.hpp"
#include "reach/loopback_http_server.hpp"

namespace vh::test {

class UpdateStandIn {
  public:
    // With `tls`, it answers over TLS with that certificate (the client then
    // needs the test CA, e.g. through VELLHARBOR_CA_FILE).
    explicit UpdateStandIn(std::string version, std::string hostname = "MAY-CHU",
                           std::vector<std::uint8_t> binary = {}, const TlsFiles* tls = nullptr)
        : tls_(tls != nullptr), server_([this](const SeenRequest& r) { return answer(r); }, tls) {
        manifest_.version = std::move(version);
        manifest_.hostname = std::move(hostname);
        set_binary(std::move(binary));
    }

    std::uint16_t port() const { return server_.port(); }
    std::string base_url() const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
    }

    void set_binary(std::vector<std::uint8_t> binary) {
        std::lock_guard lock(mutex_);
        manifest_.exe_size = binary.size();
        manifest_.exe_sha256 = updater::sha256_bytes_hex(binary);
        binary_.assign(binary.begin(), binary.end());
    }
    // Answered in place of the manifest, with this status.
    void set_manifest_reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        manifest_status_ = status;
        manifest_body_ = std::move(body);
    }
    void set_binary_status(int status) { binary_status_ = status; }

    int manifest_requests() const { return manifest_requests_; }
    int binary_requests() const { return binary_requests_; }
    const updater::UpdateManifest& manifest() const { return manifest_; }

  private:
    static Reply reply(int status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    Reply answer(const SeenRequest& r) {
        std::lock_guard lock(mutex_);
        if (r.method == "GET" && r.target == "/api/update/manifest") {
            ++manifest_requests_;
            if (manifest_status_ != 0) return reply(manifest_status_, manifest_body_);
            return reply(200, updater::update_manifest_json(manifest_));
        }
        if (r.method == "GET" && r.target == "/api/update/binary") {
            ++binary_requests_;
            if (binary_status_ != 200) return reply(binary_status_, "");
            return reply(200, binary_);
        }
        return reply(404, "");
    }

    std::mutex mutex_;
    updater::UpdateManifest manifest_;
    std::string binary_;
    int manifest_status_ = 0;
    std::string manifest_body_;
    std::atomic<int> binary_status_{200};
    std::atomic<int> manifest_requests_{0};
    std::atomic<int> binary_requests_{0};
    bool tls_ = false;
    LoopbackHttpServer server_;  // last: its threads stop before the state goes
};

}  // namespace vh::test
