// The window over Qt Widgets: controls, fixed geometry and look, the events handed to the window's
// handlers, and the program's application object.
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <memory>

#include "app/qt_window.h"
#include "controls.h"

namespace tovik {
namespace {

constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

QStringList ColumnTitles() {
    QStringList titles;
    for (const ListColumn& column : kListColumns) {
        titles.append(QString::fromUtf16(column.title));
    }
    return titles;
}

// The systems the tool is made for draw the window in a 12-pixel CJK font, narrow enough that
// the fixed columns show a whole ISO date, a size such as "117.7 MB" and a five-digit file count.
// A desktop's default font here is often wider and cuts them ("2024-05-…"), so the window brings
// its own: a family with CJK at the same pixel size.
QFont WindowFont() {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(12);
    return font;
}

// The key codes the handlers speak in: 13 is Enter. Letters and digits share Qt's codes.
int VirtualKeyCode(const QKeyEvent& event) {
    const int key = event.key();
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return kKeyEnter;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return 9;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Space:
            return 32;
        default:
            break;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return key;
    }
    return 0;
}

}  // namespace

NativeWindow::NativeWindow(const NativeWindowParts& parts)
    : QWidget(nullptr, kWindowFlags),
      编辑框_搜索内容(new QLineEdit(this)),
      编辑框_搜索页数(new DigitsEdit(this)),
      按钮_搜索(new QPushButton(this)),
      超级列表框_资源(new ResultList(ColumnTitles(), this)),
      标签1(new QLabel(this)),
      window_(parts.events) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("TovikBT磁力链接搜索"));
    setFont(WindowFont());

    编辑框_搜索内容->setObjectName(QStringLiteral("编辑框_搜索内容"));
    编辑框_搜索内容->setGeometry(8, 8, 547, 28);
    编辑框_搜索内容->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    编辑框_搜索内容->setText(ToQString(parts.sampleKeyword));

    编辑框_搜索页数->setObjectName(QStringLiteral("编辑框_搜索页数"));
    编辑框_搜索页数->setGeometry(563, 8, 38, 28);
    编辑框_搜索页数->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    编辑框_搜索页数->setText(QStringLiteral("3"));

    按钮_搜索->setObjectName(QStringLiteral("按钮_搜索"));
    按钮_搜索->setGeometry(609, 8, 80, 28);
    按钮_搜索->setText(QStringLiteral("搜索"));
    按钮_搜索->setAutoDefault(false);
    按钮_搜索->setDefault(false);

    ResultList* list = 超级列表框_资源;
    list->setObjectName(QStringLiteral("超级列表框_资源"));
    // The left edge lies 32 pixels outside the window, hiding most of the ID column; the other
    // five columns fit exactly up to x = 696.
    list->setGeometry(-32, 44, 728, 352);
    for (int i = 0; i < static_cast<int>(std::size(kListColumns)); ++i) {
        list->setColumnWidth(i, kListColumns[i].width);
    }
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QHeaderView* header = list->header();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(true);  // drawn as buttons; nothing sorts on a click
    header->setSortIndicatorShown(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    QPalette colours = list->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::AlternateBase, Qt::white);
        colours.setColor(group, QPalette::Text, Qt::black);
    }
    list->setPalette(colours);
    listViewport_ = list->viewport();

    标签1->setObjectName(QStringLiteral("标签1"));
    标签1->setGeometry(88, 400, 464, 16);
    标签1->setText(ToQString(parts.labelText));
    标签1->setWordWrap(false);

    HideSelectionWithoutFocus(编辑框_搜索内容);
    HideSelectionWithoutFocus(编辑框_搜索页数);
    HideSelectionWithoutFocus(list);

    setTabOrder(编辑框_搜索内容, 编辑框_搜索页数);
    setTabOrder(编辑框_搜索页数, 按钮_搜索);
    setTabOrder(按钮_搜索, list);

    编辑框_搜索内容->installEventFilter(this);
    编辑框_搜索页数->installEventFilter(this);
    listViewport_->installEventFilter(this);
    connect(按钮_搜索, &QPushButton::clicked, this, [this] { window_.OnButtonClicked(); });

    FitOuterSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 0, 0);
    move(area.x() + (area.width() - kWindowWidth) / 2,
         area.y() + (area.height() - kWindowHeight) / 2);
}

NativeWindow::~NativeWindow() {
    编辑框_搜索内容->removeEventFilter(this);
    编辑框_搜索页数->removeEventFilter(this);
    listViewport_->removeEventFilter(this);
}

bool NativeWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == 编辑框_搜索内容 || watched == 编辑框_搜索页数) &&
        event->type() == QEvent::KeyPress) {
        // Never consumed: the box handles every key as usual afterwards.
        window_.OnEditKeyDown(VirtualKeyCode(*static_cast<QKeyEvent*>(event)));
    } else if (watched == listViewport_ && event->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        window_.OnListDoubleClicked();
    }
    return QWidget::eventFilter(watched, event);
}

void NativeWindow::keyPressEvent(QKeyEvent* event) {
    // Reaches the window when the focused control leaves Esc alone, as the edit boxes do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NativeWindow::closeEvent(QCloseEvent* event) {
    window_.OnClosing();
    QWidget::closeEvent(event);
}

void NativeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitOuterSize();
}

void NativeWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitOuterSize();  // the platform may report its frame only once the window is placed
}

void NativeWindow::FitOuterSize() {
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize client(kWindowWidth - frame.width(), kWindowHeight - frame.height());
    if (minimumSize() != client || maximumSize() != client) {
        setFixedSize(client);
    }
}

NativeWindowPtr BuildNativeWindow(const NativeWindowParts& parts, WindowControls& controls) {
    NativeWindowPtr native(new NativeWindow(parts));
    controls.编辑框_搜索内容 = EditBoxOf(parts.session, native->编辑框_搜索内容);
    controls.编辑框_搜索页数 = EditBoxOf(parts.session, native->编辑框_搜索页数);
    controls.按钮_搜索 = ButtonOf(parts.session, native->按钮_搜索);
    controls.超级列表框_资源 = ListViewOf(parts.session, native->超级列表框_资源);
    controls.标签1 = Label{{&parts.session, native->标签1}};
    return native;
}

void NativeWindowDeleter::operator()(NativeWindow* window) const {
    std::default_delete<NativeWindow>()(window);
}

void ShowNativeWindow(NativeWindow& native) {
    native.show();
}

struct Application::Impl {
    Impl(int& argc, char** argv) : application(argc, argv) {}
    QApplication application;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

int Application::Run() {
    return QApplication::exec();
}

}  // namespace tovik
