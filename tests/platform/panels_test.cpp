// What only the Qt panel layer does: its logging category. Everything else the loader relies on
// is checked on both layers in panel_services_test.cpp.
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include "gui/loaderQelt5.h"
#include "gui_support.h"
#include "platform/panels.h"

namespace {

TEST(QtLogCategory, MessagePopupsAndLogTextsGoToTheCategory) {
  InstallRecordingCallbacks();
  const int main = LoadPanel(0, "loaderQelt5.uir", MAIN);
  ASSERT_GT(main, 0);
  std::vector<std::string> logged;
  // A lambda converts to the plain function pointer that qInstallMessageHandler takes only if it
  // captures nothing, so it reaches the local vector through this static pointer.
  static std::vector<std::string>* sink = nullptr;
  sink = &logged;
  QLoggingCategory::setFilterRules("qelt5.log=true");
  QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
    // Messages of other categories are dropped, so unrelated Qt output cannot upset the count of
    // three below.
    if (sink != nullptr && context.category != nullptr && std::string(context.category) == "qelt5.log") {
      sink->push_back(text.toStdString());
    }
  });
  {
    // The answerer has to exist before the first popup, and its scope ends before the log text is
    // written.
    MessagePopupAnswerer answerer;
    EXPECT_EQ(MessagePopup("Fehler", "Fehler.\n.Wiederholen Sie den Vorgang.\n"), 0);
    EXPECT_EQ(MessagePopup("Error", "Transfer error.\n.Repeat the operation.\n"), 0);
    ASSERT_EQ(answerer.count(), 2u);
  }
  SetCtrlVal(main, MAIN_LOG, "Erasing FLASH ...\n");
  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules("qelt5.log=false");
  sink = nullptr;
  // Two popups and one log text make three entries, in the order of the calls.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("Fehler"), std::string::npos);
  EXPECT_NE(logged[1].find("Transfer error."), std::string::npos);
  EXPECT_NE(logged[2].find("Erasing FLASH ..."), std::string::npos);
  DiscardPanel(main);
  FlushDeletedPanels();
}

}  // namespace
