/*
 * Loads translated strings, menus, tool bars, dialog texts and icons from a Qt resource bundle and
 * serves them by number. load registers the bundle, parses its four JSON files into maps and only
 * then makes the module the current one, which loadString and formatString use. Icons are not
 * parsed but read from the bundle on request, so they need it to stay registered. Lookups of
 * unknown numbers give an empty value or nullptr instead of an error. formatPrintf fills
 * printf-style texts from a list of variants.
 */
#include "server/framework/language_module.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

namespace zorvi::server {
namespace {

constexpr const char* kMapRoot = "/zorvi-lang";
// Points to the module loaded last, without owning it; the module's own unload clears it.
CLanguageModule* g_current = nullptr;

// For "menus.json" this gives ":/zorvi-lang/marvaneloc/menus.json", the leading colon being Qt's
// mark for resource paths.
QString resourcePath(const QString& relative) {
  return QStringLiteral(":") + QString::fromLatin1(kMapRoot) + QStringLiteral("/marvaneloc/") +
         relative;
}

bool readJson(const QString& name, QJsonObject& out, QString& error) {
  QFile file(resourcePath(name));
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("the module has no %1").arg(name);
    return false;
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    error = QStringLiteral("%1: %2").arg(name, parseError.errorString());
    return false;
  }
  out = doc.object();
  return true;
}

// The whole key must be a decimal number: "12" is accepted, "12a" is not. id is 0 after a failure.
bool toId(const QString& key, int& id) {
  bool ok = false;
  id = key.toInt(&ok);
  return ok;
}

bool parseMenuItems(const QJsonArray& array, std::vector<MenuItem>& out, int depth) {
  // Limits the recursion on deeply nested input. The top level counts as 0, so nine levels are
  // accepted.
  if (depth > 8) {
    return false;
  }
  for (const auto& value : array) {
    if (!value.isObject()) {
      return false;
    }
    const QJsonObject obj = value.toObject();
    MenuItem item;
    item.separator = obj.value("separator").toBool(false);
    item.id = obj.value("id").toInt(0);
    item.text = obj.value("text").toString();
    if (obj.contains("items")) {
      // One bad submenu fails the whole menu. Entries already added to out remain there, so the
      // caller must discard it.
      if (!parseMenuItems(obj.value("items").toArray(), item.items, depth + 1)) {
        return false;
      }
    }
    out.push_back(std::move(item));
  }
  return true;
}

}  // namespace

QString DialogResource::control(int id) const {
  auto it = controls.find(id);
  return it == controls.end() ? QString() : it->second;
}

QString formatPrintf(const QString& format, std::initializer_list<QVariant> args) {
  return formatPrintf(format, std::vector<QVariant>(args));
}

// Walks the format once and takes one argument per recognised field. Too few arguments give empty
// fields, padded to their width, and surplus ones are ignored, so a mistaken translation cannot
// read beyond the list as C's printf could.
QString formatPrintf(const QString& format, const std::vector<QVariant>& args) {
  QString out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  const qsizetype n = format.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < n && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[-][0][width][.precision](l|ll|h)*conversion
    qsizetype j = i + 1;
    bool left = false;
    bool zero = false;
    while (j < n && (format[j] == '-' || format[j] == '0')) {
      (format[j] == '-' ? left : zero) = true;
      ++j;
    }
    int width = 0;
    // The limit is tested before each digit, which keeps width at 9999 or less and prevents
    // overflow. In "%12345d" the width stops at 1234 and the 5 is taken as an unknown conversion,
    // so the text comes out unchanged.
    while (j < n && format[j].isDigit() && width < 1000) {
      width = width * 10 + format[j].digitValue();
      ++j;
    }
    int precision = -1;
    if (j < n && format[j] == '.') {
      ++j;
      precision = 0;
      while (j < n && format[j].isDigit() && precision < 100) {
        precision = precision * 10 + format[j].digitValue();
        ++j;
      }
    }
    // Size prefixes are skipped without effect, because the variant knows its own type; "%I64d"
    // and "%ld" both act like "%d".
    while (j < n && (format[j] == 'l' || format[j] == 'h' || format[j] == 'I')) {
      if (format[j] == 'I') {  // I64, I32
        ++j;
        while (j < n && format[j].isDigit()) {
          ++j;
        }
        continue;
      }
      ++j;
    }
    if (j >= n) {
      out += format.mid(i);  // an unfinished field stays as it is
      break;
    }
    const QChar conv = format[j];
    const QVariant arg = next < args.size() ? args[next] : QVariant();
    QString field;
    switch (conv.toLatin1()) {
      case 's':
      case 'S':
        field = arg.toString();
        if (precision >= 0) {
          field.truncate(precision);
        }
        break;
      case 'd':
      case 'i':
        field = arg.isValid() ? QString::number(arg.toLongLong()) : QString();
        break;
      case 'u':
        field = arg.isValid() ? QString::number(arg.toULongLong()) : QString();
        break;
      case 'x':
        field = arg.isValid() ? QString::number(arg.toULongLong(), 16) : QString();
        break;
      case 'X':
        field = arg.isValid() ? QString::number(arg.toULongLong(), 16).toUpper() : QString();
        break;
      // Six decimals without a stated precision, as in C.
      case 'f':
        field = arg.isValid() ? QString::number(arg.toDouble(), 'f', precision < 0 ? 6 : precision)
                              : QString();
        break;
      default:
        out += format.mid(i, j - i + 1);  // unknown conversion: copied literally
        // Jumps past the copied text but skips ++next, so an unknown field uses up no argument.
        i = j;
        continue;
    }
    ++next;
    if (field.size() < width) {
      // A '-' overrides a '0'. The value 42 gives "00042" for "%05d", and "42" followed by three
      // spaces for "%-05d".
      const QChar pad = (zero && !left && conv != 's') ? QChar('0') : QChar(' ');
      field = left ? field.leftJustified(width, ' ') : field.rightJustified(width, pad);
    }
    out += field;
    i = j;
  }
  return out;
}

CLanguageModule* CLanguageModule::current() {
  return g_current;
}

CLanguageModule::~CLanguageModule() {
  unload();
}

QString CLanguageModule::fileName() {
  return QStringLiteral("marvaneloc.rcc");
}

// Can be called repeatedly. Only the registration and the current pointer are dropped; the parsed
// tables stay until the next parse, so only icons vanish at once.
void CLanguageModule::unload() {
  if (loaded_) {
    // Qt needs the same path and root as at registration, which is why load keeps path_.
    QResource::unregisterResource(path_, QString::fromLatin1(kMapRoot));
    loaded_ = false;
  }
  if (g_current == this) {
    g_current = nullptr;
  }
}

// Gives up the old bundle before trying the new one, so a failed load leaves this module unloaded
// and does not bring the earlier one back. The reason is kept in error_.
bool CLanguageModule::load(const QString& path) {
  unload();
  error_.clear();
  if (!QFileInfo(path).isFile()) {
    error_ = QStringLiteral("%1 does not exist").arg(path);
    return false;
  }
  if (!QResource::registerResource(path, QString::fromLatin1(kMapRoot))) {
    error_ = QStringLiteral("%1 is no resource bundle").arg(path);
    return false;
  }
  path_ = path;
  loaded_ = true;
  QString error;
  // Parsing reads through the resource path and so has to follow the registration, which is taken
  // back when it fails.
  if (!parse(error)) {
    error_ = error;
    unload();
    return false;
  }
  g_current = this;
  return true;
}

// Stops at the first malformed file or entry, leaving the tables partly filled. All four files
// must exist, but a missing top-level member, such as "strings", reads as an empty object and just
// gives no entries.
bool CLanguageModule::parse(QString& error) {
  strings_.clear();
  menus_.clear();
  toolBars_.clear();
  dialogs_.clear();

  QJsonObject root;
  if (!readJson("strings.json", root, error)) {
    return false;
  }
  const QJsonObject strings = root.value("strings").toObject();
  for (auto it = strings.begin(); it != strings.end(); ++it) {
    int id = 0;
    if (!toId(it.key(), id) || !it.value().isString()) {
      error = QStringLiteral("strings.json: bad entry %1").arg(it.key());
      return false;
    }
    strings_[id] = it.value().toString();
  }

  if (!readJson("menus.json", root, error)) {
    return false;
  }
  const QJsonObject menus = root.value("menus").toObject();
  for (auto it = menus.begin(); it != menus.end(); ++it) {
    int id = 0;
    std::vector<MenuItem> items;
    // A menu value that is not an array converts to an empty one and is accepted as a menu without
    // items.
    if (!toId(it.key(), id) || !parseMenuItems(it.value().toArray(), items, 0)) {
      error = QStringLiteral("menus.json: bad menu %1").arg(it.key());
      return false;
    }
    menus_[id] = std::move(items);
  }

  if (!readJson("toolbars.json", root, error)) {
    return false;
  }
  const QJsonObject bars = root.value("toolbars").toObject();
  for (auto it = bars.begin(); it != bars.end(); ++it) {
    int id = 0;
    if (!toId(it.key(), id) || !it.value().isArray()) {
      error = QStringLiteral("toolbars.json: bad tool bar %1").arg(it.key());
      return false;
    }
    std::vector<int> buttons;
    for (const auto& v : it.value().toArray()) {
      // An element that is not an integer becomes 0 rather than an error, which keeps the
      // positions of the other buttons.
      buttons.push_back(v.toInt(0));
    }
    toolBars_[id] = std::move(buttons);
  }

  if (!readJson("dialogs.json", root, error)) {
    return false;
  }
  const QJsonObject dialogs = root.value("dialogs").toObject();
  for (auto it = dialogs.begin(); it != dialogs.end(); ++it) {
    int id = 0;
    if (!toId(it.key(), id) || !it.value().isObject()) {
      error = QStringLiteral("dialogs.json: bad dialog %1").arg(it.key());
      return false;
    }
    DialogResource dialog;
    const QJsonObject obj = it.value().toObject();
    dialog.title = obj.value("title").toString();
    const QJsonObject controls = obj.value("controls").toObject();
    for (auto c = controls.begin(); c != controls.end(); ++c) {
      int controlId = 0;
      // Unlike the outer tables, a control key that is not a number is passed over and does not
      // fail the load.
      if (toId(c.key(), controlId)) {
        dialog.controls[controlId] = c.value().toString();
      }
    }
    dialogs_[id] = std::move(dialog);
  }
  return true;
}

QString CLanguageModule::string(int id) const {
  auto it = strings_.find(id);
  return it == strings_.end() ? QString() : it->second;
}

QString CLanguageModule::format(int id, std::initializer_list<QVariant> args) const {
  return formatPrintf(string(id), args);
}

// A command's string holds the prompt, a line break and the short name: "Opens a file\nOpen" gives
// "Open" here and "Opens a file" from commandPrompt. Without a line break both return the whole
// string.
QString CLanguageModule::commandName(int id) const {
  const QString s = string(id);
  const qsizetype nl = s.indexOf('\n');
  return nl < 0 ? s : s.mid(nl + 1);
}

QString CLanguageModule::commandPrompt(int id) const {
  const QString s = string(id);
  const qsizetype nl = s.indexOf('\n');
  return nl < 0 ? s : s.left(nl);
}

// The pointer leads into the module's own table and is valid only until the next parse clears it
// or the module is destroyed.
const std::vector<MenuItem>* CLanguageModule::menu(int id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : &it->second;
}

const std::vector<int>* CLanguageModule::toolBar(int id) const {
  auto it = toolBars_.find(id);
  return it == toolBars_.end() ? nullptr : &it->second;
}

const DialogResource* CLanguageModule::dialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}

bool CLanguageModule::hasIcon(int id) const {
  // The resource root is the same for every module, so without the loaded_ test an unloaded module
  // could find another one's icons.
  return loaded_ && QFile::exists(resourcePath(QStringLiteral("icons/%1.xpm").arg(id)));
}

// An unknown number gives a null icon, which callers can test with isNull to keep their default.
QIcon CLanguageModule::icon(int id) const {
  if (!hasIcon(id)) {
    return QIcon();
  }
  return QIcon(resourcePath(QStringLiteral("icons/%1.xpm").arg(id)));
}

// Without a current module the text is empty, so callers need no check of their own before
// loading.
QString loadString(int id) {
  return g_current ? g_current->string(id) : QString();
}

QString formatString(int id, std::initializer_list<QVariant> args) {
  return g_current ? g_current->format(id, args) : QString();
}

}  // namespace zorvi::server
