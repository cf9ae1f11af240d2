// The result list: a flat, unsorted tree view over a compact model of its rows. Cells are kept
// as code page 936 bytes and turned into Qt's text only when the view shows them.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "text/text.h"

namespace tovik {

class ResultList : public QTreeView {
    Q_OBJECT

  public:
    // One column per title; no rows.
    explicit ResultList(const QStringList& titles, QWidget* parent = nullptr);
    ~ResultList() override;

    // Every row added, whether the view shows it yet or not.
    int Rows() const;
    // Appends a row with `text` in column 0 and every other cell empty: its index, or -1 when no
    // row could be added. A row added `batched` reaches the view within a frame, together with
    // the rest of its batch; any other is shown at once, with every row added before it.
    int AppendRow(const Text& text, bool batched);
    // Out-of-range rows and columns are ignored.
    void SetCell(int row, int column, const Text& text);
    // The cell's text as the list shows it; empty out of range.
    QString CellText(int row, int column) const;
    // Removes every row; the columns stay.
    void Clear();
    // The lowest selected row, -1 when none is selected.
    int SelectedRow() const;

    // Rows added but not yet shown.
    int PendingRows() const;

    void doItemsLayout() override;

  private:
    class Model;

    // Hands the rows added since the last batch to the view.
    void ShowPending();

    Model* model_;  // a child of the list
    QTimer batchTimer_;
    QElapsedTimer sinceBatch_;
    qint64 layoutNs_ = 0;  // what the view's last layout of every row took
};

}  // namespace tovik
