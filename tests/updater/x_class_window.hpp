#pragma once
// A window on an X display with a WM_CLASS of the test's choosing, standing
// in for another program's window (the native viewer's) while it lives.

#include <memory>
#include <string>

namespace vh::test {

class XClassWindow {
  public:
    // Opens `display` and creates (without mapping) a top-level window whose
    // WM_CLASS is (res_name, res_class); ok() tells whether it exists.
    XClassWindow(const std::string& display, const std::string& res_name,
                 const std::string& res_class);
    ~XClassWindow();
    XClassWindow(const XClassWindow&) = delete;
    XClassWindow& operator=(const XClassWindow&) = delete;

    bool ok() const { return state_ != nullptr; }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vh::test
