// The Qt side of the window, for the Qt toolkit's own code, its tests and tools: the widget that
// is the window with its controls as Qt sees them.
#pragma once

#include <QWidget>

#include "app/native_window.h"
#include "app/qt_text.h"
#include "app/result_list.h"
#include "app/toolkit.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovik {

// Handles of Qt controls, for sessions and controls a test builds itself.
EditBox EditBoxOf(WindowSession& session, QLineEdit* box);
Button ButtonOf(WindowSession& session, QPushButton* button);
ListView ListViewOf(WindowSession& session, ResultList* list);

class NativeWindow : public QWidget {
    Q_OBJECT

  public:
    explicit NativeWindow(const NativeWindowParts& parts);
    ~NativeWindow() override;

    QLineEdit* 编辑框_搜索内容;
    QLineEdit* 编辑框_搜索页数;
    QPushButton* 按钮_搜索;
    ResultList* 超级列表框_资源;
    QLabel* 标签1;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    // Keeps the outer size at 702 x 453 whatever frame the platform draws around the client area.
    void FitOuterSize();

    WindowEvents& window_;             // the handlers, reached only through the window's events
    QWidget* listViewport_ = nullptr;  // compared against without touching the list
};

}  // namespace tovik
