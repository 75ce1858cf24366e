// zorvi-msgbox <style> <caption> <text>
//
// Shows one message box with the buttons, icon and default button of the
// style (the MessageBoxStyle numbers of platform/message_box.h) and exits with
// the answer (IdOk, IdCancel, IdYes, ...). Closing the box answers Cancel when
// it has a Cancel button and OK for a box with OK alone, as usual; a box
// without either cannot be closed by the window manager's close button.
// Exit code 0 means that no box could be shown (bad command line, no display).
//
// ZORVI_MSGBOX_AUTOCLICK=<answer> presses that button as soon as the box is
// shown (for unattended runs and tests).
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/message_box.h"

using namespace zorvi::platform;

namespace {

QMessageBox::StandardButton standardButton(int answer) {
  switch (answer) {
    case IdOk:
      return QMessageBox::Ok;
    case IdCancel:
      return QMessageBox::Cancel;
    case IdAbort:
      return QMessageBox::Abort;
    case IdRetry:
      return QMessageBox::Retry;
    case IdIgnore:
      return QMessageBox::Ignore;
    case IdYes:
      return QMessageBox::Yes;
    case IdNo:
      return QMessageBox::No;
    default:
      return QMessageBox::NoButton;
  }
}

QMessageBox::Icon icon(std::uint32_t style) {
  switch (style & 0xF0) {
    case MbIconError:
      return QMessageBox::Critical;
    case MbIconQuestion:
      return QMessageBox::Question;
    case MbIconWarning:
      return QMessageBox::Warning;
    case MbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zorvi-msgbox <style> <caption> <text>\n");
    return 0;
  }
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(argv[1], &end, 0);
  if (!end || *end != '\0' || parsed > 0xFFFFFFFFul) {
    std::fprintf(stderr, "zorvi-msgbox: the style must be a number\n");
    return 0;
  }
  const auto style = static_cast<std::uint32_t>(parsed);
  QApplication app(argc, argv);

  QMessageBox box(icon(style), QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
  std::map<QAbstractButton*, int> answers;
  const std::vector<int> buttons = messageBoxButtons(style);
  for (int answer : buttons) {
    QAbstractButton* button = box.addButton(standardButton(answer));
    answers[button] = answer;
    if (answer == messageBoxDefaultAnswer(style))
      box.setDefaultButton(static_cast<QPushButton*>(button));
    if (answer == IdCancel || (buttons.size() == 1 && answer == IdOk))
      box.setEscapeButton(button);
  }
  if (style & MbTopmost)
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

  if (const char* click = std::getenv("ZORVI_MSGBOX_AUTOCLICK"); click && *click) {
    const int wanted = std::atoi(click);
    QTimer::singleShot(0, &box, [&answers, wanted] {
      for (const auto& [button, answer] : answers) {
        if (answer == wanted)
          button->click();
      }
    });
  }
  box.exec();
  const auto found = answers.find(box.clickedButton());
  if (found != answers.end())
    return found->second;
  // Closed without a button (only possible when an escape button exists).
  return box.escapeButton() ? answers[box.escapeButton()] : messageBoxDefaultAnswer(style);
}
