#pragma once
// The language resource module "marvaneloc": the string table, menus, tool bars,
// dialog texts and icons of the image server, all looked up by numeric
// identifier. The module is a binary resource file beside the program; loading
// registers it and reads its tables once.
#include <QIcon>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <map>
#include <vector>

namespace zorvi::server {

/// One menu item: a command (id != 0), a submenu (items not empty) or a separator.
struct MenuItem {
  int id = 0;
  QString text;
  bool separator = false;
  std::vector<MenuItem> items;
};

struct DialogResource {
  QString title;
  std::map<int, QString> controls;
  QString control(int id) const;
};

/// Formats `format` printf-style with `args`: %s, %d, %i, %u, %x, %X with an optional
/// width, %.Nf and %%. A field without an argument is left empty; a field whose
/// argument has another type is converted. Never reads beyond the arguments.
QString formatPrintf(const QString& format, std::initializer_list<QVariant> args);
QString formatPrintf(const QString& format, const std::vector<QVariant>& args);

class CLanguageModule {
 public:
  /// The process's module (the one that load() made current), or nullptr.
  static CLanguageModule* current();

  CLanguageModule() = default;
  ~CLanguageModule();
  CLanguageModule(const CLanguageModule&) = delete;
  CLanguageModule& operator=(const CLanguageModule&) = delete;

  /// Loads the module file and makes it the current module. False when the file
  /// is missing or is no valid module (error() tells why).
  bool load(const QString& path);
  bool loaded() const { return loaded_; }
  const QString& error() const { return error_; }

  /// The folder-relative file name the program loads: "marvaneloc.rcc".
  static QString fileName();

  bool hasString(int id) const { return strings_.count(id) != 0; }
  /// The string-table entry (empty when there is none).
  QString string(int id) const;
  /// The entry formatted printf-style with the given inserts.
  QString format(int id, std::initializer_list<QVariant> args) const;
  /// The part of a command string after the line break (tool tip / short name),
  /// or the whole string when there is none.
  QString commandName(int id) const;
  /// The part before the line break (status bar prompt).
  QString commandPrompt(int id) const;

  /// The menu's top-level items (empty when there is no such menu).
  const std::vector<MenuItem>* menu(int id) const;
  /// Command identifiers of a tool bar in order (0 = separator); nullptr when none.
  const std::vector<int>* toolBar(int id) const;
  const DialogResource* dialog(int id) const;
  QIcon icon(int id) const;
  bool hasIcon(int id) const;

 private:
  bool parse(QString& error);
  void unload();

  bool loaded_ = false;
  QString path_;
  QString error_;
  std::map<int, QString> strings_;
  std::map<int, std::vector<MenuItem>> menus_;
  std::map<int, std::vector<int>> toolBars_;
  std::map<int, DialogResource> dialogs_;
};

/// Shortcuts on the current module (empty texts when none is loaded).
QString loadString(int id);
QString formatString(int id, std::initializer_list<QVariant> args);

}  // namespace zorvi::server
