#pragma once
// The sender task of a /ws/stream session: once the session runs, the only
// writer to the viewer's socket. It takes its sources in a fixed order, the
// session's own replies first and audio last, picks out what is meant for
// its peer, holds video back until a keyframe after the start, a pause or a
// lag, and adapts the stream's bitrate to what it sees of its viewer.
//
// It runs on the connection's strand beside the session reader, sleeping on
// one doorbell that every source rings; no thread is its own.

#include <array>
#include <atomic>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <memory>

#include "host/host_engine.hpp"
#include "protocol/video_frame.hpp"
#include "util/channel_broadcast.hpp"
#include "web/async_bridge.hpp"
#include "web/route_table.hpp"
#include "web/ws_reply_queue.hpp"

namespace vh::web_server {

// What the reader and the sender share. Both run on one strand, so the flags
// need no lock.
struct StreamSessionLink {
    std::shared_ptr<Doorbell> sender_bell;  // the sender's sources and its stop request
    std::shared_ptr<Doorbell> sender_done;  // rung once the sender has ended
    bool stop_requested = false;
    bool sender_ended = false;     // the sender takes and writes nothing more
    bool sender_returned = false;  // its coroutine is gone: the socket is the reader's
};

struct StreamSenderInputs {
    std::shared_ptr<host::HostEngine> engine;
    ReplyQueueReceiver replies;
    BroadcastReceiver<host::VideoFramePtr> video;
    BroadcastReceiver<host::AudioPacketPtr> audio;
    BroadcastReceiver<host::WsTargetedRumble> rumble;
    BroadcastReceiver<host::CursorShapePtr> cursor;
    BroadcastReceiver<host::WsPeerControl> control;
    std::shared_ptr<std::atomic<bool>> media_paused;
    std::shared_ptr<StreamSessionLink> link;
    uint64_t peer_id = 0;
    uint64_t hosting_epoch = 0;  // the hosting session the viewer joined
};

// The close frame of a session whose hosting session has ended.
boost::beast::websocket::close_reason session_ended_reason();

// Runs until a kick for its peer (from the control broadcast, or from the
// engine's record of kicked web sessions when the broadcast's messages were
// missed or came before the subscription), the end of its hosting session (it sends
// a close frame then), a failed write, a closed subscription or the link's
// stop request; then marks the link ended and cancels the
// socket's pending reads so the reader sees it at once. The caller rings
// `sender_done` when the coroutine has returned.
asio::awaitable<void> run_stream_sender(WebSocket& ws, StreamSenderInputs in);

// Bytes 0-18 of a kind 1 message; the frame's data follows unchanged.
std::array<uint8_t, 19> ws_video_header(const protocol::EncodedVideoFrame& frame);

}  // namespace vh::web_server
