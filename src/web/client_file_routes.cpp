#include "web/client_file_routes.hpp"

#include <exception>
#include <system_error>

#include "files/file_client_request.hpp"
#include "files/file_transfer_client.hpp"
#include "files/http_endpoint.hpp"
#include "platform/process_output.hpp"
#include "platform/process_spawn.hpp"
#include "reach/http_request.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::web_server {
namespace {

// The text of a blocking job that threw; what it threw is never sent.
constexpr const char* kWorkerFailed = "File worker failed";

Reply failed(std::string text) {
    return Reply::generic_json({{"ok", false}, {"error", std::move(text)}});
}

nlohmann::json files_json(const std::vector<file_share::SharedFileEntry>& files) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : files) out.push_back(file_share::shared_file_to_json(f));
    return out;
}

// The other host's list as its "files" key gives it; no key, or no object at
// all, is an empty list.
Result<std::vector<file_share::SharedFileEntry>> remote_files(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail("JSON file list lỗi: " + parsed.error());
    if (!parsed->is_object()) return std::vector<file_share::SharedFileEntry>{};
    const auto it = parsed->find("files");
    if (it == parsed->end()) return std::vector<file_share::SharedFileEntry>{};
    auto files = json::read_array(*it, file_share::read_shared_file_entry);
    if (!files) return fail("Parse danh sách file lỗi: " + files.error());
    return std::move(*files);
}

Reply remote_list(const RemoteTargetReq& body, const std::vector<DiscoveredHost>& lan) {
    auto resolved = file_share::resolve_http_endpoint_for_target(body.target, body.pin, lan);
    if (!resolved) return failed(resolved.error());
    const file_share::HttpEndpoint& ep = resolved->endpoint;
    shortcode::HttpRequest request;
    request.method = "GET";
    request.tls = ep.tls;
    request.host = ep.host;
    request.port = ep.port;
    request.path = "/api/files/list" + file_share::pin_query(resolved->pin, '?');
    request.timeout_ms = kRemoteListTimeoutMs;
    auto answer = shortcode::http_request_bytes(request);
    if (!answer) return failed(answer.error());
    if (answer->status == 403) return failed("Sai mã PIN hoặc máy chủ đang tắt chia sẻ file");
    if (answer->status < 200 || answer->status > 299) {
        return failed("Máy chủ trả về lỗi HTTP " + std::to_string(answer->status) +
                      " (cần máy chủ bản v2.1.0+)");
    }
    const std::string_view text(reinterpret_cast<const char*>(answer->body.data()),
                                answer->body.size());
    auto files = remote_files(text);
    if (!files) return failed(files.error());
    return Reply::generic_json({
        {"ok", true},
        {"endpoint", ep.host + ":" + std::to_string(ep.port)},
        {"files", files_json(*files)},
    });
}

}  // namespace

Result<RemoteTargetReq> read_remote_target_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct RemoteTargetReq", {"target", "pin"}, 1);
    if (!f) return std::move(f).take_error();
    auto target = f->required("target", json::read_string);
    if (!target) return std::move(target).take_error();
    auto pin = f->optional("pin", json::read_string);
    if (!pin) return std::move(pin).take_error();
    return RemoteTargetReq{std::move(*target), pin->value_or("")};
}

Result<RemoteDownloadReq> read_remote_download_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct RemoteDownloadReq",
                                {"target", "pin", "file_id", "file_name"}, 3);
    if (!f) return std::move(f).take_error();
    auto target = f->required("target", json::read_string);
    if (!target) return std::move(target).take_error();
    auto pin = f->optional("pin", json::read_string);
    if (!pin) return std::move(pin).take_error();
    auto file_id = f->required("file_id", json::read_string);
    if (!file_id) return std::move(file_id).take_error();
    auto file_name = f->optional("file_name", json::read_string);
    if (!file_name) return std::move(file_name).take_error();
    return RemoteDownloadReq{std::move(*target), pin->value_or(""), std::move(*file_id),
                             std::move(*file_name)};
}

std::vector<DiscoveredHost> lan_hosts_copy(AppState& state) {
    return state.lan_hosts->copy();
}

asio::awaitable<TargetResolution> resolve_target_endpoint(AppState& state, const Request& request,
                                                          std::string target, std::string pin) {
    auto resolve = [target = std::move(target), pin = std::move(pin), lan = lan_hosts_copy(state)] {
        TargetResolution r;
        auto got = file_share::resolve_http_endpoint_for_target(target, pin, lan);
        if (got) {
            r.endpoint = std::move(*got);
        } else {
            r.error = got.error();
        }
        return r;
    };
    TargetResolution resolved;
    try {
        resolved = co_await on_blocking_pool(request, std::move(resolve));
    } catch (const std::exception&) {
        // What the exception says stays here: a fixed text goes out.
        resolved.error = kWorkerFailed;
    }
    co_return resolved;
}

asio::awaitable<Reply> api_files_local_state(std::shared_ptr<AppState> state, Request& request) {
    auto build = [state] {
        const std::vector<file_share::SharedFileEntry> files = state->files->list_hosted_files();
        const bool allow = state->engine->config->with(
            [](const host::HostConfig& c) { return c.allow_file_share; });
        nlohmann::json transfers = nlohmann::json::array();
        for (const auto& t : state->files->transfers.copy()) {
            transfers.push_back(file_share::transfer_to_json(t));
        }
        return Reply::generic_json({
            {"ok", true},
            {"folder", utf8_lossy(state->files->shared_dir.native())},
            {"allow_file_share", allow},
            {"files", files_json(files)},
            {"transfers", std::move(transfers)},
        });
    };
    co_return co_await on_blocking_pool(request, std::move(build));
}

asio::awaitable<Reply> api_files_open_folder(std::shared_ptr<AppState> state, Request& request) {
    const std::filesystem::path folder = state->files->shared_dir;
    auto open = [folder] {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        // The file manager is the desktop's business: not waited for, and a
        // machine without xdg-open simply opens nothing.
        if (auto opener = platform::find_program_on_path("xdg-open")) {
            (void)platform::spawn_detached(opener->string(), {folder.string()});
        }
        return true;
    };
    co_await on_blocking_pool(request, std::move(open));
    co_return Reply::generic_json({{"ok", true}, {"folder", utf8_lossy(folder.native())}});
}

asio::awaitable<Reply> api_client_files_remote_list(std::shared_ptr<AppState> state,
                                                    Request& request, RemoteTargetReq body) {
    auto lan = lan_hosts_copy(*state);
    auto work = [body = std::move(body), lan = std::move(lan)] { return remote_list(body, lan); };
    try {
        co_return co_await on_blocking_pool(request, std::move(work));
    } catch (const std::exception&) {
        co_return failed(kWorkerFailed);
    }
}

asio::awaitable<Reply> api_client_files_download_remote(std::shared_ptr<AppState> state,
                                                        Request& request, RemoteDownloadReq body) {
    TargetResolution resolved = co_await resolve_target_endpoint(
        *state, request, std::move(body.target), std::move(body.pin));
    if (!resolved.endpoint) co_return failed(std::move(resolved.error));

    std::string name = body.file_name.value_or("downloaded_file.bin");
    auto thread = try_spawn_named_thread(
        "vellharbor-file-download", [hub = state->files, target = *resolved.endpoint,
                                     id = std::move(body.file_id), name = std::move(name)] {
            (void)file_share::download_file_from_host(target.endpoint, target.pin, id, name, *hub);
        });
    if (!thread) co_return failed("Không khởi động được luồng tải file: " + thread.error());
    thread->detach();
    co_return Reply::generic_json({{"ok", true}});
}

}  // namespace vh::web_server
