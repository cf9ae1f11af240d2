// Tests of the main window: start-up page, geometry and flags, controls and columns, the typed
// filter of the page-count box, keys, and selections hidden without the focus.
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "app/toolkit.h"
#include "app_test_main.h"
#include "test_window.h"
#include "url_recorder.h"

using namespace tovik;

namespace {

// One copy serves both init and the settings check in creationOpensTheStartupPageOnce, so the
// window's serviceAddress is compared with the very value it was built from.
const WindowSettings kSettings = testing::TestSettings();

// Pixels of `image` in `colour` or a shade of it a few steps away: a style may draw a highlight
// as a gradient, whose steps depend on the row's height and so on the font.
int CountPixels(const QImage& image, QColor colour) {
    // A pixel counts when each of red, green and blue lies within 8 of the colour's own; with a
    // highlight of (48, 140, 198), the pixel (52, 136, 206) counts, while (57, 140, 198) is 9 off
    // in red and does not.
    constexpr int kSteps = 8;
    const auto near = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - colour.red()) <= kSteps &&
               std::abs(qGreen(pixel) - colour.green()) <= kSteps &&
               std::abs(qBlue(pixel) - colour.blue()) <= kSteps;
    };
    // Every pixel of the grab is visited, so the count is zero only when no pixel anywhere is near
    // the colour; the focus test tells hidden from shown by zero against more than zero.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += near(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

// Each test gets a new recorder and a new window from init, and cleanup destroys them in the
// reverse order.
class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // Made before the window in init, so the start-up page that the window's creation opens is
    // already in its opened list when a test starts.
    std::unique_ptr<testing::UrlRecorder> browser_;
    std::unique_ptr<MainWindow> window_;

    // Shows the window and makes it the active one, so focus and keys behave as on a desktop.
    NativeWindow& ShowActive() {
        NativeWindow& w = window_->Native();
        w.show();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w)) {
            qWarning("window did not become active");
        }
        return w;
    }

  private slots:
    void init() {
        browser_ = std::make_unique<testing::UrlRecorder>();
        window_ = std::make_unique<MainWindow>(kSettings);
    }
    // The window goes first, while the recorder it may still open addresses through exists.
    void cleanup() {
        window_.reset();
        browser_.reset();
    }

    void creationOpensTheStartupPageOnce() {
        QCOMPARE(browser_->opened.size(), 1);
        QCOMPARE(browser_->opened.front(), QUrl(QStringLiteral("http://127.0.0.1:9/start")));
        QCOMPARE(window_->Settings().serviceAddress, kSettings.serviceAddress);
        window_->Show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_->Native()));
        // The count is still 1 after Show, which is what separates opening on creation from
        // opening on show.
        QCOMPARE(browser_->opened.size(), 1);  // showing is not creating
    }

    void unopenableAddressShowsNothing() {
        const int before = browser_->opened.size();
        // Neither an empty address nor one with an unknown scheme reaches the recorder.
        OpenAddress(window_->Session(), "");
        OpenAddress(window_->Session(), "no-such-scheme-here:whatever");
        QCOMPARE(browser_->opened.size(), before);
        // topLevelWidgets also lists hidden widgets, so a size of 1 means the window is the only
        // one and no message box was made.
        QCOMPARE(QApplication::topLevelWidgets().size(), 1);  // no message window appeared
    }

    void windowIsFixedCentredAndTitled() {
        NativeWindow& w = ShowActive();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centring is checked on the frame; on a 1920 x 1080 screen at the origin, x = (1920 -
        // 702) / 2 = 609 and y = (1080 - 453) / 2 = 313 after integer division.
        const QRect expected(screen.x() + (screen.width() - 702) / 2,
                             screen.y() + (screen.height() - 453) / 2, 702, 453);
        QCOMPARE(w.frameGeometry(), expected);
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(w.windowTitle(), QStringLiteral("TovikBT磁力链接搜索"));

        // Minimize, close and the system menu must be present, and maximize, stay-on-top and the
        // tool-window type absent.
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!flags.testFlag(Qt::Tool));
        // The window brings its own font rather than the desktop's default: a CJK family at the
        // pixel size of the systems the tool is made for.
        QCOMPARE(QFontInfo(w.font()).family(), QStringLiteral("WenQuanYi Micro Hei"));
        QCOMPARE(w.font().pixelSize(), 12);
    }

    // The fixed columns show whole values in that font: each sample, with the margins a cell
    // leaves on either side of its text, fits its column.
    void fixedColumnsShowWholeValues_data() {
        // Each sample sits in the column of its kind: 3 is the date, 2 the size and 4 the file
        // count, whose widths are 75, 70 and 50 in listHasItsColumnsAndLook.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("sample");
        QTest::newRow("ISO date") << 3 << QStringLiteral("2024-05-17");
        QTest::newRow("size") << 2 << QStringLiteral("117.7 MB");
        QTest::newRow("five-digit file count") << 4 << QStringLiteral("12345");
    }
    void fixedColumnsShowWholeValues() {
        QFETCH(int, column);
        QFETCH(QString, sample);
        const ResultList* list = window_->Native().超级列表框_资源;
        // A margin of focus-frame margin plus one is allowed on each side; with a style margin of
        // 2 that is 3 per side, so a 60 px date needs 66 px of its 75.
        const int margin =
            list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const int needed = list->fontMetrics().horizontalAdvance(sample) + 2 * margin;
        QVERIFY2(needed <= list->columnWidth(column),
                 qPrintable(QStringLiteral("%1 px needed").arg(needed)));
    }

    void controlsAreInPlace_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        // Geometries are in the window's coordinates; the list starts at x = -32 and is 728 wide,
        // so its right edge falls at -32 + 728 = 696.
        QTest::newRow("keyword") << QStringLiteral("编辑框_搜索内容") << QRect(8, 8, 547, 28);
        QTest::newRow("page count") << QStringLiteral("编辑框_搜索页数") << QRect(563, 8, 38, 28);
        QTest::newRow("button") << QStringLiteral("按钮_搜索") << QRect(609, 8, 80, 28);
        QTest::newRow("list") << QStringLiteral("超级列表框_资源") << QRect(-32, 44, 728, 352);
        QTest::newRow("label") << QStringLiteral("标签1") << QRect(88, 400, 464, 16);
    }
    void controlsAreInPlace() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        ShowActive();
        // The controls are found by objectName, so these strings must stay equal to the names the
        // window gives its controls.
        const auto* control = window_->Native().findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isVisible());
    }

    void controlsStartAsDesigned() {
        NativeWindow& w = ShowActive();
        // Each public member points to the same widget that findChild finds under that member's
        // name.
        QCOMPARE(w.findChild<QLineEdit*>(QStringLiteral("编辑框_搜索内容")), w.编辑框_搜索内容);
        QCOMPARE(w.findChild<QLineEdit*>(QStringLiteral("编辑框_搜索页数")), w.编辑框_搜索页数);
        QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("按钮_搜索")), w.按钮_搜索);
        QCOMPARE(w.findChild<ResultList*>(QStringLiteral("超级列表框_资源")), w.超级列表框_资源);
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("标签1")), w.标签1);

        QVERIFY(!w.编辑框_搜索内容->text().isEmpty());
        QVERIFY(w.编辑框_搜索内容->alignment().testFlag(Qt::AlignLeft));
        // The page count starts at 3.
        QCOMPARE(w.编辑框_搜索页数->text(), QStringLiteral("3"));
        QVERIFY(w.编辑框_搜索页数->alignment().testFlag(Qt::AlignHCenter));
        QCOMPARE(w.按钮_搜索->text(), QStringLiteral("搜索"));
        QVERIFY(w.按钮_搜索->isEnabled());
        QVERIFY(!w.按钮_搜索->isDefault());
        QVERIFY(!w.按钮_搜索->autoDefault());
        QCOMPARE(w.超级列表框_资源->model()->rowCount(), 0);
        // The label's hint is one line that fits its box.
        QVERIFY(!w.标签1->text().isEmpty());
        QVERIFY(!w.标签1->wordWrap());
        // 464 and 16 are the label's width and height from controlsAreInPlace.
        QVERIFY(w.标签1->fontMetrics().horizontalAdvance(w.标签1->text()) <= 464);
        QVERIFY(w.标签1->fontMetrics().height() <= 16);
    }

    void listHasItsColumnsAndLook() {
        NativeWindow& w = ShowActive();
        ResultList* list = w.超级列表框_资源;
        const QStringList titles{QStringLiteral("ID"),     QStringLiteral("描述"),
                                 QStringLiteral("大小"),   QStringLiteral("日期"),
                                 QStringLiteral("文件数"), QStringLiteral("下载")};
        // The six widths add up to 660, less than the list's 728.
        const int widths[] = {35, 263, 70, 75, 50, 167};
        QCOMPARE(list->model()->columnCount(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(list->model()->headerData(i, Qt::Horizontal).toString(), titles[i]);
            QCOMPARE(list->columnWidth(i), widths[i]);
        }
        // The five columns after ID are in view and end at the list's right edge, x = 696.
        QCOMPARE(list->geometry().right() + 1, 696);
        QVERIFY(list->header()->defaultAlignment().testFlag(Qt::AlignLeft));
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(!list->rootIsDecorated());
        QVERIFY(!list->isSortingEnabled());
        QVERIFY(list->header()->sectionsClickable());
        QCOMPARE(list->frameShadow(), QFrame::Sunken);
        QCOMPARE(list->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(list->palette().color(QPalette::Text), QColor(Qt::black));
    }

    void headerClicksDoNothing() {
        NativeWindow& w = ShowActive();
        ResultList* list = w.超级列表框_资源;
        const ListView rows = window_->超级列表框_资源;
        // The rows are inserted as b, c, a, an order that sorting in either direction would
        // change.
        for (const char* title : {"b", "c", "a"}) {
            SetCellText(rows, InsertRow(rows, "x"), 1, title);
        }
        QHeaderView* header = list->header();
        // Column 1 is clicked twice and column 2 once, enough to toggle both directions if sorting
        // were on; the rows keep their insertion order.
        for (int column : {1, 1, 2}) {
            // The click lands 10 px inside the section's left edge, on the header's vertical
            // middle.
            const QPoint centre(header->sectionViewportPosition(column) + 10, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
        }
        QCOMPARE(GetCellText(rows, 0, 1), Text("b"));
        QCOMPARE(GetCellText(rows, 1, 1), Text("c"));
        QCOMPARE(GetCellText(rows, 2, 1), Text("a"));
        QVERIFY(!header->isSortIndicatorShown());
    }

    void pageCountDropsTypedCharacters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // From these rows, only digits and the minus sign survive typing, in any position;
        // "1a2b-c" keeps 1, 2 and - and shows "12-", and in "+1. 2,e" the plus, dot, blank, comma
        // and e all go.
        QTest::newRow("digits") << QStringLiteral("1234567890") << QStringLiteral("1234567890");
        QTest::newRow("minus one") << QStringLiteral("-1") << QStringLiteral("-1");
        QTest::newRow("letters") << QStringLiteral("abcXYZ") << QString();
        QTest::newRow("mixed") << QStringLiteral("1a2b-c") << QStringLiteral("12-");
        QTest::newRow("punctuation and blanks")
            << QStringLiteral("+1. 2,e") << QStringLiteral("12");
    }
    void pageCountDropsTypedCharacters() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        NativeWindow& w = ShowActive();
        w.编辑框_搜索页数->clear();
        w.编辑框_搜索页数->setFocus();
        QTest::keyClicks(w.编辑框_搜索页数, typed);
        QCOMPARE(w.编辑框_搜索页数->text(), shown);
    }

    void pageCountDropsComposedCharactersToo() {
        NativeWindow& w = ShowActive();
        w.编辑框_搜索页数->clear();
        w.编辑框_搜索页数->setFocus();
        // Text committed by an input method goes through the same filter: "1第2页-" keeps 1, 2 and
        // -.
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("1第2页-"));
        QApplication::sendEvent(w.编辑框_搜索页数, &composed);
        QCOMPARE(w.编辑框_搜索页数->text(), QStringLiteral("12-"));
    }

    void pageCountControlKeysWork() {
        NativeWindow& w = ShowActive();
        QLineEdit* box = w.编辑框_搜索页数;
        box->setFocus();
        // The box starts as "3": End and 45 give "345", Backspace leaves "34", Home and Delete
        // leave "4", and Ctrl+A then 7 replaces the whole text with "7", so editing keys get past
        // the filter.
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, QStringLiteral("45"));
        QCOMPARE(box->text(), QStringLiteral("345"));
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Home);
        QTest::keyClick(box, Qt::Key_Delete);
        QCOMPARE(box->text(), QStringLiteral("4"));
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QStringLiteral("7"));
        QCOMPARE(box->text(), QStringLiteral("7"));
    }

    void pastedTextIsNotFiltered() {
        NativeWindow& w = ShowActive();
        QLineEdit* box = w.编辑框_搜索页数;
        QGuiApplication::clipboard()->setText(QStringLiteral("12abc"));
        box->setFocus();
        // Ctrl+A selects the initial "3" so that the paste replaces it rather than adding to it.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), QStringLiteral("12abc"));
        w.编辑框_搜索内容->setFocus();  // and losing the focus corrects nothing
        // QTRY because the change of focus may only take effect once events have been handled.
        QTRY_VERIFY(!box->hasFocus());
        QCOMPARE(box->text(), QStringLiteral("12abc"));
    }

    void keywordBoxTakesAnyText() {
        NativeWindow& w = ShowActive();
        w.编辑框_搜索内容->clear();
        w.编辑框_搜索内容->setFocus();
        QTest::keyClicks(w.编辑框_搜索内容, QStringLiteral("Abc 12-x"));
        QCOMPARE(w.编辑框_搜索内容->text(), QStringLiteral("Abc 12-x"));
    }

    void escClosesTheWindow_data() {
        QTest::addColumn<QString>("focused");
        QTest::newRow("keyword box") << QStringLiteral("编辑框_搜索内容");
        QTest::newRow("page-count box") << QStringLiteral("编辑框_搜索页数");
    }
    void escClosesTheWindow() {
        QFETCH(QString, focused);
        NativeWindow& w = ShowActive();
        // Escape must close the window from either box, and the session must report the close.
        auto* box = w.findChild<QLineEdit*>(focused);
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        QVERIFY(window_->Session().Closed());
    }

    void enterKeepsTheFocusAndTabMovesIt() {
        NativeWindow& w = ShowActive();
        // A page count of 0 keeps the search that Return starts off the network.
        w.编辑框_搜索页数->setText(QStringLiteral("0"));
        w.编辑框_搜索内容->setFocus();
        QTRY_VERIFY(w.编辑框_搜索内容->hasFocus());
        // The key goes to whatever has the focus, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(w.编辑框_搜索内容->hasFocus());
        // Enter started a search, which disables the button until it ends; Tab skips it then.
        QTRY_VERIFY(w.按钮_搜索->isEnabled());
        // After the search ends, Tab goes from the keyword box to the page count, then the button,
        // then the list.
        const QWidget* order[] = {w.编辑框_搜索页数, w.按钮_搜索, w.超级列表框_资源};
        for (const QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // The search handlers never consume a key: both boxes still get their Enter. (What the
    // search does is the search test's; a page count of 0 keeps it off the network.)
    void searchKeysReachTheBoxes() {
        NativeWindow& w = ShowActive();
        w.编辑框_搜索页数->setText(QStringLiteral("0"));
        QSignalSpy keywordEnter(w.编辑框_搜索内容, &QLineEdit::returnPressed);
        QSignalSpy pagesEnter(w.编辑框_搜索页数, &QLineEdit::returnPressed);
        w.编辑框_搜索内容->setFocus();
        QTest::keyClick(w.编辑框_搜索内容, Qt::Key_Return);
        w.编辑框_搜索页数->setFocus();
        QTest::keyClick(w.编辑框_搜索页数, Qt::Key_Enter);
        // Each box got exactly one returnPressed, so neither Return nor keypad Enter was
        // swallowed.
        QCOMPARE(keywordEnter.size(), 1);
        QCOMPARE(pagesEnter.size(), 1);
        QCOMPARE(w.编辑框_搜索页数->text(), QStringLiteral("0"));
        // Even with no pages requested, the run ends with the finished caption and the button
        // enabled.
        QTRY_COMPARE(w.按钮_搜索->text(), QStringLiteral("搜索(完)"));
        QTRY_VERIFY(w.按钮_搜索->isEnabled());
        QVERIFY(w.isVisible());
    }

    void selectionsAreHiddenWithoutFocus() {
        NativeWindow& w = ShowActive();
        ResultList* list = w.超级列表框_资源;
        const ListView rows = window_->超级列表框_资源;
        SetCellText(rows, InsertRow(rows, "1"), 1, "row");
        list->setCurrentIndex(list->model()->index(0, 0));
        w.编辑框_搜索内容->setText(QStringLiteral("selected text"));
        w.编辑框_搜索内容->selectAll();
        // The Active colour group is the colour a focused control draws its selection in.
        const QColor highlight =
            QApplication::palette().color(QPalette::Active, QPalette::Highlight);

        struct Case {
            QWidget* control;
            QWidget* painted;
        };
        // The keyword box paints itself, while the list draws its rows in its viewport, so that is
        // the widget grabbed for the list.
        for (const Case c :
             {Case{w.编辑框_搜索内容, w.编辑框_搜索内容}, Case{list, list->viewport()}}) {
            c.control->setFocus();
            QTRY_VERIFY(c.control->hasFocus());
            // With the focus, some highlight must show; once the focus moves to the button, none
            // may show.
            QVERIFY2(CountPixels(c.painted->grab().toImage(), highlight) > 0,
                     qPrintable(c.control->objectName()));
            w.按钮_搜索->setFocus();
            QTRY_VERIFY(!c.control->hasFocus());
            QCOMPARE(CountPixels(c.painted->grab().toImage(), highlight), 0);
        }
        // The list's selection is hidden, not lost.
        QCOMPARE(SelectedRow(rows), 0);
    }
};

// The macro builds the window with the HTTP setup already in place and with Qt::AA_Use96Dpi set,
// under which the pixel geometry and font checks above run.
TOVIK_APP_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
