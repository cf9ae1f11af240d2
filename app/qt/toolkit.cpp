// The toolkit operations over Qt Widgets: each control operation is carried to the window thread
// through the control's window session; the session's waker.
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QUrl>

#include <memory>
#include <utility>

#include "app/qt_window.h"
#include "app/window_session.h"

namespace tovik {

namespace {

template <typename Widget>
Widget* Native(Control control) {
    return static_cast<Widget*>(control.native);
}

// The session that carries an operation on `context`; none when that is not there, so the
// operation gives its empty result.
WindowSession* SessionOf(WindowSession* session, const QObject* context) {
    return context != nullptr ? session : nullptr;
}

}  // namespace

namespace {

// Lives on the window thread; each wake is an event posted to it, which carries nothing: what the
// window thread runs it takes from the session's queue under the session's lock.
class EventWaker final : public QObject, public Waker {
  public:
    explicit EventWaker(WindowSession& session) : session_(session) {}

    bool Wake() override {
        if (QCoreApplication::instance() == nullptr) {
            return false;
        }
        // Qt owns the event from here.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }

  protected:
    void customEvent(QEvent*) override { session_.RunQueued(); }

  private:
    WindowSession& session_;
};

}  // namespace

std::unique_ptr<Waker> MakeWaker(WindowSession& session) {
    return std::make_unique<EventWaker>(session);
}

EditBox EditBoxOf(WindowSession& session, QLineEdit* box) {
    return {{&session, box}};
}

Button ButtonOf(WindowSession& session, QPushButton* button) {
    return {{&session, button}};
}

ListView ListViewOf(WindowSession& session, ResultList* list) {
    return {{&session, list}};
}

Text GetEditText(EditBox box) {
    auto* edit = Native<QLineEdit>(box);
    return OnWindowThread(SessionOf(box.session, edit), Text(),
                          [edit] { return FromQString(edit->text()); });
}

void SetEditText(EditBox box, const Text& text) {
    auto* edit = Native<QLineEdit>(box);
    OnWindowThreadNoResult(SessionOf(box.session, edit),
                           [edit, text] { edit->setText(ToQString(text)); });
}

void SetButtonCaption(Button button, const Text& caption) {
    auto* push = Native<QPushButton>(button);
    OnWindowThreadNoResult(SessionOf(button.session, push),
                           [push, caption] { push->setText(ToQString(caption)); });
}

void SetDisabled(Control control, bool disabled) {
    auto* widget = Native<QWidget>(control);
    OnWindowThreadNoResult(SessionOf(control.session, widget),
                           [widget, disabled] { widget->setDisabled(disabled); });
}

void ClearRows(ListView list) {
    auto* view = Native<ResultList>(list);
    OnWindowThreadNoResult(SessionOf(list.session, view), [view] { view->Clear(); });
}

int RowCount(ListView list) {
    auto* view = Native<ResultList>(list);
    return OnWindowThread(SessionOf(list.session, view), 0, [view] { return view->Rows(); });
}

int InsertRow(ListView list, const Text& text) {
    auto* view = Native<ResultList>(list);
    // Between two handed-over operations the window thread is idle and would show every row on
    // its own; rows that arrive that way are shown in batches instead.
    const bool batched = list.session != nullptr && !list.session->OnWindowThread();
    return OnWindowThread(SessionOf(list.session, view), -1,
                          [view, text, batched] { return view->AppendRow(text, batched); });
}

void SetCellText(ListView list, int row, int column, const Text& text) {
    auto* view = Native<ResultList>(list);
    OnWindowThreadNoResult(SessionOf(list.session, view),
                           [view, row, column, text] { view->SetCell(row, column, text); });
}

Text GetCellText(ListView list, int row, int column) {
    auto* view = Native<ResultList>(list);
    return OnWindowThread(SessionOf(list.session, view), Text(),
                          [view, row, column] { return FromQString(view->CellText(row, column)); });
}

int SelectedRow(ListView list) {
    auto* view = Native<ResultList>(list);
    return OnWindowThread(SessionOf(list.session, view), -1,
                          [view] { return view->SelectedRow(); });
}

bool SetClipboardText(WindowSession& session, const Text& text) {
    return OnWindowThread(SessionOf(&session, QCoreApplication::instance()), false, [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) {
            return false;
        }
        clipboard->setText(ToQString(text));
        return true;
    });
}

void OpenAddress(WindowSession& session, const Text& address) {
    OnWindowThreadNoResult(SessionOf(&session, QCoreApplication::instance()), [address] {
        const QUrl url(ToQString(address), QUrl::TolerantMode);
        if (url.isValid() && !url.isEmpty()) {
            QDesktopServices::openUrl(url);  // its outcome is not examined
        }
    });
}

void ProcessEvents() {
    // Other threads get no events of ours.
    if (QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace tovik
