// Feeding a raw header: the manager wraps it once in a view (owner flag 0)
// that every monitor shares. The header belongs to the caller and is only
// valid during the call, so the view is detached from it when the feed ends,
// whoever still holds it: its header becomes null and later reads raise
// instead of reading memory the caller may have freed. A decoded TickData
// also shows the header's books through two OrderBook views, which are
// detached the same way (a monitor may have kept a book without its tick).
// The view was made for this feed alone, so detaching it takes nothing from
// anyone else.
#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

// Points an OrderBook view of `book` at nothing, when it still shows it.
void detach_book_view(PyObject *field, const md_orderbook *book) {
    if (field == nullptr || book == nullptr || !PyObject_TypeCheck(field, state().order_book)) return;
    auto *view = reinterpret_cast<OrderBookObject *>(field);
    if (view->owner || view->header != book) return;
    view->header = nullptr;
    view->slots = 0;
    view->iter_index = 0;
}

// What a decoded tick's book views showed when the feed began.
struct BookViews {
    md_orderbook *bid = nullptr;
    md_orderbook *ask = nullptr;
};

BookViews books_of(const md_variant *header) {
    if (header->meta.dtype != DTYPE_TICK) return {};
    return {header->tick.bid_book, header->tick.ask_book};
}

void detach_view(PyObject *view, const md_variant *header, const BookViews &books) {
    if (PyObject_TypeCheck(view, state().tick_data)) {
        auto *tick = reinterpret_cast<TickDataObject *>(view);
        detach_book_view(tick->bid, books.bid);
        detach_book_view(tick->ask, books.ask);
    }
    auto *record = reinterpret_cast<MarketDataObject *>(view);
    // A monitor may have given the object a header of its own (__init__).
    if (record->header != header) return;
    MarketDataVtable *table = record->vtable != nullptr ? record->vtable : state().market_data_table;
    table->c_attach_header(record, nullptr, 0);
}

} // namespace

void manager_c_on_market_data(MonitorManagerObject *self, md_variant *header) {
    Ref view = Ref::steal(state().market_data_table->c_from_header(header, 0));
    if (!view) return;
    if (!py::check_converts(view.get(), state().market_data, /*none_ok=*/true)) return;
    const BookViews books = books_of(header);
    feed_all(self, view.get());
    if (view.get() == Py_None) return;
    // Detaching raises nothing, so an error of the feed stays as it is.
    detach_view(view.get(), header, books);
}

} // namespace feedhub
