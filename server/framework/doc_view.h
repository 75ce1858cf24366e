#pragma once
// Documents, views, child frames and the multi-document template: the
// document holds the data, views show it inside a child frame of the main
// frame's MDI area, and the template creates the three together and keeps the
// list of open documents.
#include <QMdiSubWindow>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "server/framework/cmd_target.h"

class QMdiArea;

namespace zorvi::server {

class CDocTemplate;
class CView;
class CMDIChildWnd;

class CDocument : public CCmdTarget {
 public:
  CDocument() = default;
  ~CDocument() override;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;

  virtual bool OnNewDocument() { return true; }
  /// Closes every frame of the document and destroys it. Do not touch the
  /// document after this returns.
  virtual void OnCloseDocument();

  const QString& GetTitle() const { return title_; }
  /// Sets the title and the window titles of its frames.
  virtual void SetTitle(const QString& title);

  CDocTemplate* GetDocTemplate() const { return template_; }
  const std::vector<CView*>& views() const { return views_; }
  CView* GetFirstView() const { return views_.empty() ? nullptr : views_.front(); }
  void AddView(CView* view);
  void RemoveView(CView* view);
  void UpdateAllViews();
  bool closing() const { return closing_; }

 private:
  friend class CDocTemplate;
  QString title_;
  CDocTemplate* template_ = nullptr;
  std::vector<CView*> views_;
  bool closing_ = false;
};

class CView : public QWidget, public CCmdTarget {
 public:
  explicit CView(QWidget* parent = nullptr);
  ~CView() override;

  CDocument* GetDocument() const { return document_; }
  CMDIChildWnd* GetParentFrame() const { return frame_; }
  virtual void OnInitialUpdate() {}

 protected:
  virtual void OnDraw(class QPainter& painter) = 0;
  void paintEvent(class QPaintEvent* event) override;

 private:
  friend class CDocTemplate;
  friend class CDocument;
  CDocument* document_ = nullptr;
  CMDIChildWnd* frame_ = nullptr;
};

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
 public:
  CMDIChildWnd();
  ~CMDIChildWnd() override;

  CView* GetActiveView() const { return view_; }
  CDocument* GetActiveDocument() const { return view_ ? view_->GetDocument() : nullptr; }
  /// Routes a command along view, document, this frame.
  bool RouteCmdMsg(int id, CCmdUI* ui);
  /// Called when the frame becomes or stops being the active child window.
  virtual void OnMDIActivate(bool active) { (void)active; }

 protected:
  void closeEvent(class QCloseEvent* event) override;

 private:
  friend class CDocTemplate;
  friend class CDocument;
  CView* view_ = nullptr;
  bool closingByDocument_ = false;
};

class CDocTemplate {
 public:
  using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
  using FrameFactory = std::function<CMDIChildWnd*()>;
  using ViewFactory = std::function<CView*(CDocument*)>;

  CDocTemplate(int resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view);
  ~CDocTemplate();

  int resourceId() const { return resourceId_; }
  void setMdiArea(QMdiArea* area) { area_ = area; }
  QMdiArea* mdiArea() const { return area_; }

  /// Creates a document with its frame and view (shown when `makeVisible`).
  /// nullptr when the document refuses to start.
  CDocument* OpenDocumentFile(bool makeVisible = true);
  /// The open documents, oldest first (a copy: closing changes the list).
  std::vector<CDocument*> documents() const;
  bool hasDocuments() const { return !documents_.empty(); }
  /// Closes every document without asking.
  void CloseAllDocuments();
  /// Called by the framework after a document was added or removed.
  std::function<void()> onDocumentsChanged;

 private:
  friend class CDocument;
  void removeDocument(CDocument* document);

  int resourceId_;
  DocumentFactory documentFactory_;
  FrameFactory frameFactory_;
  ViewFactory viewFactory_;
  QMdiArea* area_ = nullptr;
  std::vector<std::unique_ptr<CDocument>> documents_;
};

}  // namespace zorvi::server
