// Message boxes shown through the zorvi-msgbox helper (offscreen Qt; the
// user's click is played by the helper's auto-click).
#include "platform/message_box.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::ScopedEnv;

class HelperBoxTest : public test::NamespaceTest {
 protected:
  ScopedEnv noLog{"ZORVI_MESSAGEBOX_LOG", std::nullopt};
  ScopedEnv display{"DISPLAY", ":zorvi-test"};  // a display counts as present
  ScopedEnv offscreen{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(HelperBoxTest, ReturnsTheButtonTheUserPressed) {
  ScopedEnv click("ZORVI_MSGBOX_AUTOCLICK", std::to_string(IdNo));
  EXPECT_EQ(messageBox("Replace the file?", "Question", MbYesNo | MbIconQuestion), IdNo);
}

TEST_F(HelperBoxTest, HelperThatCannotShowFallsBackToTheDefault) {
  ScopedEnv broken("QT_QPA_PLATFORM", "no-such-platform");
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("Cannot load Image Server!", "Error", MbOkCancel | MbIconError), IdOk);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Cannot load Image Server!"), std::string::npos);
}

}  // namespace
}  // namespace zorvi::platform
