#include "web/control_center_page.hpp"

namespace vh::web_server {
namespace {

// Until the page's own views are built, a plain document that says what the
// server is and where the status lives.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="vi">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VellHarbor</title>
</head>
<body>
<h1>VellHarbor</h1>
<p>Trung tâm điều khiển đang được hoàn thiện. Trạng thái máy chủ: <code>/api/status</code>.</p>
</body>
</html>
)html";

}  // namespace

std::string_view control_center_page() {
    return kPage;
}

}  // namespace vh::web_server
