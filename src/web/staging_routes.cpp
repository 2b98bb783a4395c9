#include "web/staging_routes.hpp"

#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>
#include <exception>
#include <system_error>

#include "files/file_ids.hpp"
#include "files/file_transfer_client.hpp"
#include "files/http_endpoint.hpp"
#include "files/safe_files.hpp"
#include "files/safe_names.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"
#include "web/admin_access.hpp"
#include "web/disk_writer.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;

Reply failed(std::string text) {
    return Reply::generic_json({{"ok", false}, {"error", std::move(text)}});
}

nlohmann::json hosted_files_json(AppState& state) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : state.files->list_hosted_files()) {
        out.push_back(file_share::shared_file_to_json(f));
    }
    return out;
}

// The picked paths that are regular files now, with their ids; read without
// any lock, since a picked file may lie on a slow file system.
std::vector<file_share::StagedFile> stageable(const std::vector<fs::path>& picked) {
    std::vector<file_share::StagedFile> out;
    for (const fs::path& p : picked) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({file_share::stable_file_id("stg", utf8_lossy(p.native())), p});
    }
    return out;
}

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

Result<UnstageReq> read_unstage_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct UnstageReq", {"id"});
    if (!f) return std::move(f).take_error();
    auto id = f->required("id", json::read_string);
    if (!id) return std::move(id).take_error();
    return UnstageReq{std::move(*id)};
}

asio::awaitable<Reply> api_files_stage_pick(std::shared_ptr<AppState> state, Request& request) {
    auto work = [state] {
        const std::vector<file_share::StagedFile> candidates =
            stageable(state->pick_files(kStagePickTitle));
        const std::size_t added = state->files->staged.with([&](auto& list) {
            std::size_t count = 0;
            for (const auto& c : candidates) {
                const bool known = std::any_of(list.begin(), list.end(),
                                               [&](const auto& s) { return s.path == c.path; });
                if (known) continue;
                list.push_back(c);
                ++count;
            }
            return count;
        });
        return Reply::generic_json(
            {{"ok", true}, {"added", added}, {"files", hosted_files_json(*state)}});
    };
    co_return co_await on_blocking_pool(request, std::move(work));
}

asio::awaitable<Reply> api_files_unstage(std::shared_ptr<AppState> state, Request& request,
                                         UnstageReq body) {
    const bool removed = state->files->staged.with([&](auto& list) {
        return std::erase_if(list, [&](const auto& s) { return s.id == body.id; }) > 0;
    });
    auto list = [state] { return hosted_files_json(*state); };
    nlohmann::json files = co_await on_blocking_pool(request, std::move(list));
    co_return Reply::generic_json(
        {{"ok", true}, {"removed", removed}, {"files", std::move(files)}});
}

asio::awaitable<Reply> api_client_files_send_pick(std::shared_ptr<AppState> state, Request& request,
                                                  RemoteTargetReq body) {
    auto pick = [state] { return state->pick_files(kSendPickTitle); };
    std::vector<fs::path> picked = co_await on_blocking_pool(request, std::move(pick));
    if (picked.empty()) co_return Reply::generic_json({{"ok", true}, {"queued", 0}});

    TargetResolution resolved = co_await resolve_target_endpoint(
        *state, request, std::move(body.target), std::move(body.pin));
    if (!resolved.endpoint) co_return failed(std::move(resolved.error));
    const std::size_t queued = picked.size();
    auto sender = try_spawn_named_thread(
        "vellharbor-file-send",
        [hub = state->files, target = *resolved.endpoint, picked = std::move(picked)] {
            // One after another, in the dialog's order; a failure shows in
            // its record only and does not stop the next file.
            for (const fs::path& path : picked) {
                (void)file_share::upload_file_to_host(target.endpoint, target.pin, path, hub.get());
            }
        });
    if (!sender) co_return failed("Không khởi động được luồng gửi tệp: " + sender.error());
    sender->detach();
    co_return Reply::generic_json({{"ok", true}, {"queued", queued}});
}

asio::awaitable<Reply> api_client_files_upload_browser(std::shared_ptr<AppState> state,
                                                       Request& request) {
    const auto target = request.query.find("target");
    if (target == request.query.end()) {
        co_return Reply::text(http::status::bad_request,
                              "Failed to deserialize query string: missing field `target`");
    }
    if (!is_local_admin_request(*request.headers, request.peer)) co_return Reply::forbidden();
    const auto pin = request.query.find("pin");
    const auto name_given = request.query.find("name");

    std::string target_text = target->second;
    std::string pin_text = pin == request.query.end() ? std::string() : pin->second;
    TargetResolution resolved = co_await resolve_target_endpoint(
        *state, request, std::move(target_text), std::move(pin_text));
    if (!resolved.endpoint) co_return failed(std::move(resolved.error));

    const std::string name = file_share::sanitize_shared_filename(
        name_given == request.query.end() ? std::string("upload.bin") : name_given->second);
    // A folder of our own (0700, made new) in the shared temporary folder, so
    // that nobody else's folder of that name receives the file.
    auto make_folder = [] {
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        return std::optional<Result<fs::path>>(file_share::create_private_dir(
            ec ? fs::path("/tmp") : temp, file_share::unix_nanos_names("vh_up_", "")));
    };
    std::optional<Result<fs::path>> folder_made =
        co_await on_blocking_pool(request, std::move(make_folder));
    if (!*folder_made) co_return failed(folder_made->error());
    const fs::path folder = **folder_made;

    DiskWriterSetup setup;
    setup.create = [folder, name] {
        return file_share::create_new_file(folder, [name](int) { return name; });
    };
    std::unique_ptr<DiskWriter> writer = co_await DiskWriter::start(request, std::move(setup));

    std::string receive_error;
    while (true) {
        Result<std::optional<std::string>> piece = co_await request.body_stream->next();
        if (!piece) {
            receive_error = piece.error();
            break;
        }
        if (!*piece) break;
        if ((*piece)->empty()) continue;
        const bool handed = co_await writer->write(std::move(**piece));
        if (!handed) break;  // the writer has failed; its outcome tells why
    }
    const WriterOutcome finished = co_await writer->finish();
    const WriterOutcome* outcome = &finished;

    if (!receive_error.empty() || !outcome->written || !*outcome->written) {
        remove_folder(folder);
        if (!receive_error.empty()) co_return failed(std::move(receive_error));
        co_return failed(outcome->written ? outcome->written->error()
                                          : std::string("Luồng ghi tệp dừng bất thường"));
    }
    const fs::path spooled = *outcome->path;
    auto uploader = try_spawn_named_thread(
        "vellharbor-file-send", [hub = state->files, target = *resolved.endpoint, spooled, folder] {
            (void)file_share::upload_file_to_host(target.endpoint, target.pin, spooled, hub.get());
            remove_folder(folder);
        });
    if (!uploader) {
        remove_folder(folder);
        co_return failed("Không khởi động được luồng gửi tệp: " + uploader.error());
    }
    uploader->detach();
    co_return Reply::generic_json({{"ok", true}, {"queued", 1}, {"name", name}});
}

}  // namespace vh::web_server
