/*
 * Builds, links and tears down sets of document, view and child frame. The template owns the
 * documents, while a document holds plain pointers to its views and each view to its frame.
 * Closing always goes through OnCloseDocument, whether it starts at the frame or the template: it
 * unlinks and deletes the frames, then has the template destroy the document. Commands entering at
 * a frame are offered to the view, the document and then the frame.
 */
#include "server/framework/doc_view.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "server/framework/language_module.h"

namespace zorvi::server {

// ---- CDocument --------------------------------------------------------------

CDocument::~CDocument() = default;

void CDocument::SetTitle(const QString& title) {
  title_ = title;
  for (CView* view : views_) {
    if (view->frame_ != nullptr) {
      view->frame_->setWindowTitle(title);
    }
  }
}

void CDocument::AddView(CView* view) {
  if (std::find(views_.begin(), views_.end(), view) == views_.end()) {
    views_.push_back(view);
    view->document_ = this;
  }
}

void CDocument::RemoveView(CView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  // The back pointer is cleared only if it still points here, so a view that has since joined
  // another document keeps its link.
  if (view->document_ == this) {
    view->document_ = nullptr;
  }
}

void CDocument::UpdateAllViews() {
  for (CView* view : views_) {
    view->update();
  }
}

void CDocument::OnCloseDocument() {
  // Guards against a second close arriving while the first is still deleting frames.
  if (closing_) {
    return;
  }
  closing_ = true;
  // Destroy the frames (and with them the views) first.
  const std::vector<CView*> views = views_;
  // The loop runs over a copy because RemoveView changes views_. Unlinking first also keeps the
  // view's destructor from calling back into this document.
  for (CView* view : views) {
    CMDIChildWnd* frame = view->frame_;
    RemoveView(view);
    if (frame != nullptr) {
      // With the flag set and view_ cleared, the frame no longer leads back to this document.
      // Deleting the frame also deletes the view, its child widget.
      frame->closingByDocument_ = true;
      frame->view_ = nullptr;
      if (QMdiArea* area = frame->mdiArea()) {
        area->removeSubWindow(frame);
      }
      delete frame;
    }
  }
  if (template_ != nullptr) {
    // This has to be the last step, as no member may be used afterwards.
    template_->removeDocument(this);  // deletes this
  }
}

// ---- CView ------------------------------------------------------------------

CView::CView(QWidget* parent) : QWidget(parent) {
  // Qt does not erase the background with this attribute, so OnDraw must paint the whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

CView::~CView() {
  if (document_ != nullptr) {
    document_->RemoveView(this);
  }
}

void CView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  OnDraw(painter);
}

// ---- CMDIChildWnd -----------------------------------------------------------

CMDIChildWnd::CMDIChildWnd() {
  // The document deletes its frames itself; Qt must not delete them on close as well.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

CMDIChildWnd::~CMDIChildWnd() = default;

bool CMDIChildWnd::RouteCmdMsg(int id, CCmdUI* ui) {
  if (view_ != nullptr) {
    if (view_->OnCmdMsg(id, ui)) {
      return true;
    }
    if (CDocument* doc = view_->GetDocument(); doc != nullptr && doc->OnCmdMsg(id, ui)) {
      return true;
    }
  }
  return OnCmdMsg(id, ui);
}

void CMDIChildWnd::closeEvent(QCloseEvent* event) {
  if (closingByDocument_) {
    event->accept();
    return;
  }
  // Closing the only frame of a document closes the document.
  event->ignore();
  // A frame without a view or document has nothing to close and simply stays open.
  if (CDocument* doc = GetActiveDocument()) {
    doc->OnCloseDocument();
  }
}

// ---- CDocTemplate -----------------------------------------------------------

CDocTemplate::CDocTemplate(int resourceId, DocumentFactory document, FrameFactory frame,
                           ViewFactory view)
    : resourceId_(resourceId),
      documentFactory_(std::move(document)),
      frameFactory_(std::move(frame)),
      viewFactory_(std::move(view)) {}

CDocTemplate::~CDocTemplate() {
  // Dropped first so that closing the remaining documents does not call a listener during
  // destruction.
  onDocumentsChanged = nullptr;
  CloseAllDocuments();
}

// Links all three objects before OnNewDocument runs, so a title set there already reaches the
// frame. OnInitialUpdate follows only after success, when the document is ready to be shown.
CDocument* CDocTemplate::OpenDocumentFile(bool makeVisible) {
  std::unique_ptr<CDocument> doc = documentFactory_();
  if (!doc) {
    return nullptr;
  }
  doc->template_ = this;
  CDocument* raw = doc.get();
  documents_.push_back(std::move(doc));

  CMDIChildWnd* frame = frameFactory_();
  // The frame shows the icon of the template's resources.
  if (const CLanguageModule* module = CLanguageModule::current()) {
    const QIcon icon = module->icon(resourceId_);
    if (!icon.isNull()) {
      frame->setWindowIcon(icon);
    }
  }
  CView* view = viewFactory_(raw);
  frame->setWidget(view);
  frame->view_ = view;
  view->frame_ = frame;
  raw->AddView(view);
  if (area_ != nullptr) {
    area_->addSubWindow(frame);
  }
  if (!raw->OnNewDocument()) {
    // Undoes everything built so far, including the entry in documents_; raw is not valid
    // afterwards.
    raw->OnCloseDocument();
    return nullptr;
  }
  frame->setWindowTitle(raw->GetTitle());
  view->OnInitialUpdate();
  if (makeVisible) {
    frame->show();
    view->setFocus();
  }
  if (onDocumentsChanged) {
    onDocumentsChanged();
  }
  return raw;
}

std::vector<CDocument*> CDocTemplate::documents() const {
  std::vector<CDocument*> out;
  out.reserve(documents_.size());
  for (const auto& d : documents_) {
    out.push_back(d.get());
  }
  return out;
}

void CDocTemplate::CloseAllDocuments() {
  while (!documents_.empty()) {
    CDocument* doc = documents_.back().get();
    doc->OnCloseDocument();
    // Guarantees progress when an overriding OnCloseDocument leaves the document in the list;
    // otherwise the loop would never end.
    if (!documents_.empty() && documents_.back().get() == doc) {
      documents_.pop_back();  // a document that did not remove itself
    }
  }
}

void CDocTemplate::removeDocument(CDocument* document) {
  auto it = std::find_if(documents_.begin(), documents_.end(),
                         [document](const auto& d) { return d.get() == document; });
  if (it != documents_.end()) {
    // The document leaves the list before it is destroyed, so its destructor and the listener both
    // see a list without it.
    std::unique_ptr<CDocument> keep = std::move(*it);
    documents_.erase(it);
    keep.reset();
    if (onDocumentsChanged) {
      onDocumentsChanged();
    }
  }
}

}  // namespace zorvi::server
