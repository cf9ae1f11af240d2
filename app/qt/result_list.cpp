// The result list's model and its batched showing of rows.
//
// A view told of each appended row on its own relays out every row for each one, so a search
// slowed down row by row as the list grew. Rows handed over from the search worker are therefore
// stored at once but told to the view in batches, at most once a frame, and less often while a
// layout of the whole list grows dear: the view lays out and repaints once per batch.
#include "app/result_list.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <string_view>

#include "app/qt_text.h"

namespace tovik {
namespace {

// A batch at most once a display frame...
constexpr qint64 kFrameMs = 16;
// ...and no sooner than this many times the last layout of the whole list took, so laying out
// stays a small share of the window thread's time however long the list grows.
constexpr qint64 kLayoutShare = 8;

// Text ends at a zero byte, as every conversion of it reads it.
std::string_view UpToZero(const Text& text) {
    return std::string_view(text.data(), std::min(text.size(), text.find('\0')));
}

}  // namespace

// Each row is one string: its cells' bytes one after another, separated by zero bytes, which no
// cell holds. A row of the search costs its text and a few dozen bytes.
class ResultList::Model : public QAbstractTableModel {
  public:
    Model(const QStringList& titles, QObject* parent)
        : QAbstractTableModel(parent), titles_(titles) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : shown_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(titles_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_) {
            return {};
        }
        return ToQString(Text(Cell(index.row(), index.column())));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= titles_.size()) {
            return {};
        }
        return titles_[section];
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }

    int Stored() const { return static_cast<int>(rows_.size()); }
    int Shown() const { return shown_; }

    int Append(const Text& text) {
        if (rows_.size() >= static_cast<std::size_t>(INT_MAX) || titles_.isEmpty()) {
            return -1;
        }
        const std::string_view cell = UpToZero(text);
        const auto separators = static_cast<std::size_t>(titles_.size() - 1);
        std::string& row = rows_.emplace_back();
        row.reserve(cell.size() + separators);
        row.append(cell).append(separators, '\0');
        return Stored() - 1;
    }

    void Set(int row, int column, const Text& text) {
        if (!Holds(row, column)) {
            return;
        }
        std::string& bytes = rows_[static_cast<std::size_t>(row)];
        const auto [begin, end] = Span(bytes, column);
        const std::string_view cell = UpToZero(text);
        // Built anew at its exact size: appending cell after cell would leave spare capacity in
        // every row.
        std::string next;
        next.reserve(bytes.size() - (end - begin) + cell.size());
        next.append(bytes, 0, begin).append(cell).append(bytes, end);
        bytes.swap(next);
        if (row < shown_) {
            const QModelIndex changed = index(row, column);
            emit dataChanged(changed, changed, {Qt::DisplayRole});
        }
    }

    std::string_view Cell(int row, int column) const {
        if (!Holds(row, column)) {
            return {};
        }
        const std::string& bytes = rows_[static_cast<std::size_t>(row)];
        const auto [begin, end] = Span(bytes, column);
        return std::string_view(bytes).substr(begin, end - begin);
    }

    // Tells the views of the rows stored since the last time.
    void ShowStored() {
        if (shown_ < Stored()) {
            beginInsertRows(QModelIndex(), shown_, Stored() - 1);
            shown_ = Stored();
            endInsertRows();
        }
    }

    void Clear() {
        beginResetModel();
        std::deque<std::string>().swap(rows_);
        shown_ = 0;
        endResetModel();
    }

  private:
    bool Holds(int row, int column) const {
        return row >= 0 && row < Stored() && column >= 0 && column < titles_.size();
    }
    // Where `column`'s bytes begin and end in `bytes`.
    static std::pair<std::size_t, std::size_t> Span(const std::string& bytes, int column) {
        std::size_t begin = 0;
        for (int i = 0; i < column; ++i) {
            begin = bytes.find('\0', begin) + 1;
        }
        return {begin, std::min(bytes.size(), bytes.find('\0', begin))};
    }

    QStringList titles_;
    std::deque<std::string> rows_;  // appends without moving the rows already there
    int shown_ = 0;                 // rows the views know of: the first ones stored
};

ResultList::ResultList(const QStringList& titles, QWidget* parent)
    : QTreeView(parent), model_(new Model(titles, this)) {
    setModel(model_);
    // A flat list: nothing to expand, every row as high as the first, never sorted.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    batchTimer_.setSingleShot(true);
    connect(&batchTimer_, &QTimer::timeout, this, &ResultList::ShowPending);
    sinceBatch_.start();
}

ResultList::~ResultList() = default;

int ResultList::Rows() const {
    return model_->Stored();
}

int ResultList::PendingRows() const {
    return model_->Stored() - model_->Shown();
}

int ResultList::AppendRow(const Text& text, bool batched) {
    const int row = model_->Append(text);
    if (row < 0) {
        return -1;
    }
    if (!batched) {
        batchTimer_.stop();
        ShowPending();
    } else if (!batchTimer_.isActive()) {
        const qint64 interval = std::max(kFrameMs, layoutNs_ * kLayoutShare / 1'000'000);
        batchTimer_.start(static_cast<int>(std::max<qint64>(0, interval - sinceBatch_.elapsed())));
    }
    return row;
}

void ResultList::SetCell(int row, int column, const Text& text) {
    model_->Set(row, column, text);
}

QString ResultList::CellText(int row, int column) const {
    return ToQString(Text(model_->Cell(row, column)));
}

void ResultList::Clear() {
    batchTimer_.stop();
    model_->Clear();
}

int ResultList::SelectedRow() const {
    int first = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid() && (first == -1 || range.top() < first)) {
            first = range.top();
        }
    }
    return first;
}

void ResultList::doItemsLayout() {
    QElapsedTimer clock;
    clock.start();
    QTreeView::doItemsLayout();
    layoutNs_ = clock.nsecsElapsed();
}

void ResultList::ShowPending() {
    model_->ShowStored();
    sinceBatch_.restart();
}

}  // namespace tovik

// Here rather than with the window's: a program that uses the list alone does not pull in the
// window and, through it, the handlers.
#include "app/moc_result_list.cpp"
