// The toolkit operations over Qt Widgets: each control operation is carried to the window thread
// through the control's window session, and the Text <-> QString crossing.
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <string>
#include <string_view>
#include <utility>

#include "app/qt_window.h"
#include "app/window_session.h"

namespace tovik {

QString ToQString(const Text& text) {
    // A Text ends at its first zero byte.
    const std::string_view bytes(text.c_str());
    if (bytes.empty()) {
        return {};
    }
    std::u16string units;
    Cp936Codec::Get().Decode(bytes, units);
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

Text FromQString(const QString& string) {
    // Up to the first zero unit, as the conversion would read it.
    std::u16string_view units(reinterpret_cast<const char16_t*>(string.utf16()),
                              static_cast<std::size_t>(string.size()));
    units = units.substr(0, units.find(u'\0'));
    Text text;
    Cp936Codec::Get().Encode(units, text);
    return text;
}

namespace {

template <typename Widget>
Widget* Native(Control control) {
    return static_cast<Widget*>(control.native);
}

// Runs `op` on the window thread of `control`'s session (see WindowSession::Call), queued to the
// thread of `context` when the caller is another thread. Qt drops a job whose context object is
// gone; the session then releases the caller.
template <typename Result, typename Op>
Result OnWindowThread(WindowSession* session, QObject* context, Result fallback, Op op) {
    if (session == nullptr || context == nullptr) {
        return fallback;
    }
    return session->Call(
        std::move(fallback),
        [context](auto job) {
            return QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
        },
        std::move(op));
}

// Control operations that give nothing back still wait for their turn, so the caller's next
// operation never overtakes them.
template <typename Op>
void OnWindowThreadNoResult(WindowSession* session, QObject* context, Op op) {
    OnWindowThread(session, context, false, [op = std::move(op)]() mutable {
        op();
        return true;
    });
}

// Between two handed-over operations the window thread is idle, so it would repaint the list
// after each: a relayout and every visible cell's text shaped anew, several times per row and
// far dearer than the rows themselves. While rows arrive that way the list is repainted at most
// once a display frame; every change is still made at once and shown within the frame.
constexpr int kFrameMs = 16;
void PaceRepaints(QTreeWidget* list) {
    if (!list->updatesEnabled()) {
        return;  // a repaint is already due
    }
    list->setUpdatesEnabled(false);
    QTimer::singleShot(kFrameMs, list, [list] { list->setUpdatesEnabled(true); });
}

QTreeWidgetItem* RowItem(QTreeWidget* list, int row) {
    return row >= 0 && row < list->topLevelItemCount() ? list->topLevelItem(row) : nullptr;
}

}  // namespace

EditBox EditBoxOf(WindowSession& session, QLineEdit* box) {
    return {{&session, box}};
}

Button ButtonOf(WindowSession& session, QPushButton* button) {
    return {{&session, button}};
}

ListView ListViewOf(WindowSession& session, QTreeWidget* list) {
    return {{&session, list}};
}

Text GetEditText(EditBox box) {
    auto* edit = Native<QLineEdit>(box);
    return OnWindowThread(box.session, edit, Text(), [edit] { return FromQString(edit->text()); });
}

void SetEditText(EditBox box, const Text& text) {
    auto* edit = Native<QLineEdit>(box);
    OnWindowThreadNoResult(box.session, edit, [edit, text] { edit->setText(ToQString(text)); });
}

void SetButtonCaption(Button button, const Text& caption) {
    auto* push = Native<QPushButton>(button);
    OnWindowThreadNoResult(button.session, push,
                           [push, caption] { push->setText(ToQString(caption)); });
}

void SetDisabled(Control control, bool disabled) {
    auto* widget = Native<QWidget>(control);
    OnWindowThreadNoResult(control.session, widget,
                           [widget, disabled] { widget->setDisabled(disabled); });
}

void ClearRows(ListView list) {
    auto* tree = Native<QTreeWidget>(list);
    OnWindowThreadNoResult(list.session, tree, [tree] { tree->clear(); });
}

int RowCount(ListView list) {
    auto* tree = Native<QTreeWidget>(list);
    return OnWindowThread(list.session, tree, 0, [tree] { return tree->topLevelItemCount(); });
}

int InsertRow(ListView list, const Text& text) {
    auto* tree = Native<QTreeWidget>(list);
    const bool paced = list.session != nullptr && !list.session->OnWindowThread();
    return OnWindowThread(list.session, tree, -1, [tree, text, paced] {
        if (paced) {
            PaceRepaints(tree);
        }
        const int row = tree->topLevelItemCount();
        // Owned by the list from here on.
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, ToQString(text));
        return tree->indexOfTopLevelItem(item) == row ? row : -1;
    });
}

void SetCellText(ListView list, int row, int column, const Text& text) {
    auto* tree = Native<QTreeWidget>(list);
    const bool paced = list.session != nullptr && !list.session->OnWindowThread();
    OnWindowThreadNoResult(list.session, tree, [tree, row, column, text, paced] {
        if (paced) {
            PaceRepaints(tree);
        }
        if (QTreeWidgetItem* item = RowItem(tree, row);
            item != nullptr && column >= 0 && column < tree->columnCount()) {
            item->setText(column, ToQString(text));
        }
    });
}

Text GetCellText(ListView list, int row, int column) {
    auto* tree = Native<QTreeWidget>(list);
    return OnWindowThread(list.session, tree, Text(), [tree, row, column] {
        const QTreeWidgetItem* item = RowItem(tree, row);
        return item != nullptr && column >= 0 ? FromQString(item->text(column)) : Text();
    });
}

int SelectedRow(ListView list) {
    auto* tree = Native<QTreeWidget>(list);
    return OnWindowThread(list.session, tree, -1, [tree] {
        int first = -1;
        for (QTreeWidgetItem* item : tree->selectedItems()) {
            const int row = tree->indexOfTopLevelItem(item);
            if (row >= 0 && (first == -1 || row < first)) {
                first = row;
            }
        }
        return first;
    });
}

bool SetClipboardText(WindowSession& session, const Text& text) {
    return OnWindowThread(&session, QCoreApplication::instance(), false, [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) {
            return false;
        }
        clipboard->setText(ToQString(text));
        return true;
    });
}

void OpenAddress(WindowSession& session, const Text& address) {
    OnWindowThreadNoResult(&session, QCoreApplication::instance(), [address] {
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
