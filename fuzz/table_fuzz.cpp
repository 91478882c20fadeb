// The beacon table driven as the main window drives it, by a program read
// from the input. Each operation is one byte (taken modulo the number of
// operations) followed by its operands:
//   report       19 report bytes, taken as they come
//   beacon       3 bytes that make a well-formed report from a small set of
//                serial numbers (so that full tables and updates are common)
//   age          1 byte: 1 .. 256 ageing ticks
//   age long     1 byte: 16 .. 4096 ageing ticks
//   click        1 byte: a column header click, columns -2 .. 8
//   texts        5 bytes: a selection of rows 0 .. 31 and a selected row; the
//                row texts, the copied text and the pop-up menu
// After every operation the table is checked: at most 30 records, unique
// serial numbers, numbers exactly 1 .. n in order of arrival, sorted by the
// current column, marks that follow the age, and list rows, kept here only
// through the BeaconRows calls, that show the records. Every ageing tick is
// checked on its own as well. The texts a record's row shows are checked
// when the texts operation first meets the record as it stands; after
// that the copied text is checked against them.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "core/table/beacon_sort.h"
#include "core/table/beacon_table.h"
#include "core/table/row_text.h"
#include "core/text/beacon_name.h"

namespace {

enum Op : uint8_t { OP_REPORT, OP_BEACON, OP_AGE, OP_AGE_LONG, OP_CLICK, OP_TEXTS, OP_COUNT };

constexpr size_t BEACON_OPERANDS = 3;
constexpr uint32_t BEACON_SERIALS = 40;  // more than fit, so the table fills
constexpr uint32_t AGE_LONG_STEP = 16;
constexpr int CLICK_LOWEST_COLUMN = -2;
constexpr int CLICK_COLUMNS = 11;  // -2 .. 8
constexpr size_t TEXTS_OPERANDS = 5;
constexpr size_t SELECTABLE_ROWS = 32;
// Keeps one input's run short; a table empties within 3100 ticks.
constexpr uint32_t TICK_BUDGET = 8000;
constexpr size_t CELL_MAX = 16;

// The fields a row shows (age and the countdown are not shown), the mark
// aside.
bool shows_same_but_mark(const BeaconRecord& a, const BeaconRecord& b)
{
    return a.serial_number == b.serial_number && a.interval == b.interval && a.tx_level == b.tx_level &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.rssi == b.rssi && a.report_kind == b.report_kind &&
           a.battery_voltage == b.battery_voltage && a.packet_count == b.packet_count && a.number == b.number;
}

bool shows_same(const BeaconRecord& a, const BeaconRecord& b)
{
    return shows_same_but_mark(a, b) && a.mark == b.mark;
}

bool same_but_age(const BeaconRecord& a, const BeaconRecord& b)
{
    return shows_same(a, b) && a.config_countdown == b.config_countdown;
}

bool same_but_age_and_mark(const BeaconRecord& a, const BeaconRecord& b)
{
    return shows_same_but_mark(a, b) && a.config_countdown == b.config_countdown;
}

bool same_record(const BeaconRecord& a, const BeaconRecord& b)
{
    return same_but_age(a, b) && a.age == b.age;
}

char16_t mark_for_age(uint32_t age)
{
    if (age < AGE_FADING_TICKS)
        return MARK_FRESH;
    if (age < AGE_STALE_TICKS)
        return MARK_FADING;
    return MARK_STALE;
}

// The order of two records by the column sorted by, written out from the
// columns' keys: < 0 when a belongs in front of b.
int key_order(const BeaconRecord& a, const BeaconRecord& b)
{
    const auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    int result = 0;
    switch (sort_column) {
    case COLUMN_NUMBER: result = order(a.number, b.number); break;
    case COLUMN_NAME:
        // char_traits<char> compares bytes as unsigned values.
        result = order(std::string(reinterpret_cast<const char*>(a.name))
                           .compare(reinterpret_cast<const char*>(b.name)), 0);
        break;
    case COLUMN_SERIAL: result = order(a.serial_number, b.serial_number); break;
    case COLUMN_INTERVAL_BATTERY: result = order(a.battery_voltage, b.battery_voltage); break;
    // Largest first.
    case COLUMN_TX_LEVEL: result = order(b.tx_level, a.tx_level); break;
    case COLUMN_RSSI: result = order(b.rssi, a.rssi); break;
    case COLUMN_PACKET_COUNT: result = order(b.packet_count, a.packet_count); break;
    default: return 0;
    }
    return sort_reversed ? -result : result;
}

// Whether `text` goes on at `at` with `part`; moves `at` past it. The
// texts' checks read in place: under AddressSanitizer a string built for a
// comparison costs more than the comparison.
bool take(const std::wstring& text, size_t& at, std::wstring_view part)
{
    if (text.compare(std::min(at, text.size()), part.size(), part) != 0)
        return false;
    at += part.size();
    return true;
}

// The same for the decimal digits of `value` ("%u").
bool take_decimal(const std::wstring& text, size_t& at, uint32_t value)
{
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* d = digits; d != end; ++d, ++at)
        if (at >= text.size() || text[at] != static_cast<wchar_t>(*d))
            return false;
    return true;
}

void append_decimal(std::wstring& text, uint32_t value)
{
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* d = digits; d != end; ++d)
        text += static_cast<wchar_t>(*d);
}

bool is_decimal_of(const std::wstring& text, uint32_t value)
{
    size_t at = 0;
    return take_decimal(text, at, value) && at == text.size();
}

size_t count_of(const std::wstring& text, std::wstring_view part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The window: its table, its list rows and what it remembers of arrivals.
// Not itself polymorphic: the undefined-behaviour sanitizer checks the
// dynamic type of every member access through a polymorphic object, which
// in the ageing loop cost more than the ageing. The list rows the ageing
// tick writes come in through RowsProbe.
class Window {
public:
    BeaconRecord records[MAX_BEACONS] = {};
    uint32_t record_count = 0;

    Window()
    {
        // Room for a full table at once, not grown a record at a time.
        rows_.reserve(MAX_BEACONS);
        arrivals_.reserve(MAX_BEACONS);
    }

    void run(const uint8_t* data, size_t size);

    // BeaconRows, as the ageing tick calls it (through RowsProbe).
    void update_row(const BeaconRecord& record, int row)
    {
        FUZZ_CHECK(row >= 0 && static_cast<uint32_t>(row) < record_count && static_cast<size_t>(row) < rows_.size());
        // A row is written from the record that stands at its index.
        FUZZ_CHECK(same_record(record, records[row]));
        rows_[static_cast<size_t>(row)] = record;
    }

    void delete_row(int row)
    {
        FUZZ_CHECK(in_tick_);
        FUZZ_CHECK(row >= 0 && static_cast<uint32_t>(row) < record_count && rows_.size() == record_count);
        const BeaconRecord& gone = records[row];
        FUZZ_CHECK(gone.age > removal_age(gone, tick_limit_));
        // The numbers are right until the removal renumbers them.
        FUZZ_CHECK(gone.number >= 1 && gone.number <= arrivals_.size() &&
                   arrivals_[gone.number - 1] == gone.serial_number);
        arrivals_.erase(arrivals_.begin() + (gone.number - 1));
        rows_.erase(rows_.begin() + row);
        ++removed_in_tick_;
    }

    void refresh_rows()
    {
        FUZZ_CHECK(rows_.size() == record_count);
        for (uint32_t i = 0; i < record_count; ++i)
            rows_[i] = records[i];
    }

private:
    void report(const uint8_t* report_bytes);
    void age(uint32_t ticks, bool fast_forward);
    uint32_t quiet_ticks() const;
    void tick();
    void click(int column);
    void texts(uint32_t selection, int selected_row);
    void check_table() const;

    class RowsProbe final : public BeaconRows {
    public:
        explicit RowsProbe(Window& window) : window_(window) {}
        void update_row(const BeaconRecord& record, int row) override { window_.update_row(record, row); }
        void delete_row(int row) override { window_.delete_row(row); }
        void refresh_rows() override { window_.refresh_rows(); }

    private:
        Window& window_;
    };

    RowsProbe rows_probe_{*this};
    std::vector<BeaconRecord> rows_;
    std::vector<uint32_t> arrivals_;  // serial numbers; number n is arrivals_[n - 1]
    uint32_t tick_limit_ = 0;
    bool in_tick_ = false;
    uint32_t removed_in_tick_ = 0;
    uint32_t ticks_run_ = 0;

    // What the texts operation found right for a record: the record as it
    // was (the age aside, which no text shows) and its copied text after the
    // row's number and the first separator. Kept in row order, for the rows
    // of the last texts operation and of this one.
    struct CheckedTexts {
        bool valid = false;
        BeaconRecord record{};
        std::wstring after_number;
    };
    const CheckedTexts* find_checked(uint32_t serial_number) const;
    void check_record_texts(const BeaconRecord& record, uint32_t row, CheckedTexts& checked);

    CheckedTexts checked_[2][MAX_BEACONS];
    uint32_t checked_count_ = 0;
    int checked_now_ = 0;  // checked_[checked_now_] are the last operation's
    std::wstring joined_;
};

void Window::check_table() const
{
    FUZZ_CHECK(record_count <= MAX_BEACONS);
    FUZZ_CHECK(arrivals_.size() == record_count && rows_.size() == record_count);
    // Serial numbers are unique: arrivals_ holds each serial number once
    // (only a beacon not listed is appended to it), and each record's number
    // leads to its own serial number there, so distinct numbers mean
    // distinct serial numbers.
    static_assert(MAX_BEACONS < 64);
    uint64_t numbers_seen = 0;
    for (uint32_t i = 0; i < record_count; ++i) {
        const BeaconRecord& r = records[i];
        // Numbers 1 .. n, each once, the longest listed first.
        FUZZ_CHECK(r.number >= 1 && r.number <= record_count && arrivals_[r.number - 1] == r.serial_number);
        FUZZ_CHECK((numbers_seen >> r.number & 1) == 0);
        numbers_seen |= uint64_t{1} << r.number;
        FUZZ_CHECK(r.report_kind == REPORT_KIND_BATTERY || r.report_kind == REPORT_KIND_INTERVAL);
        FUZZ_CHECK(r.name[BEACON_NAME_BYTES] == 0);
        FUZZ_CHECK(r.mark == mark_for_age(r.age));
        FUZZ_CHECK(r.packet_count >= 1);
        if (i + 1 < record_count)
            FUZZ_CHECK(key_order(r, records[i + 1]) <= 0);
        // Rows equal records.
        FUZZ_CHECK(shows_same(rows_[i], r));
    }
}

void Window::report(const uint8_t* report_bytes)
{
    BeaconRecord decoded{};
    const bool known = decode_beacon_report(report_bytes, &decoded);
    uint32_t listed_at = record_count;
    for (uint32_t i = 0; known && i < record_count; ++i)
        if (records[i].serial_number == decoded.serial_number)
            listed_at = i;
    const uint32_t count_before = record_count;
    const BeaconRecord before = listed_at < record_count ? records[listed_at] : BeaconRecord{};

    // OnBeaconReport: apply, insert the row of an appended record, sort, rewrite.
    const ReportResult result = apply_beacon_report(records, record_count, report_bytes);
    if (!known) {
        FUZZ_CHECK(result.outcome == ReportOutcome::IGNORED && record_count == count_before);
    } else if (listed_at < count_before) {
        FUZZ_CHECK(result.outcome == ReportOutcome::UPDATED && result.position == listed_at);
        const BeaconRecord& r = records[listed_at];
        FUZZ_CHECK(record_count == count_before && r.number == before.number &&
                   r.config_countdown == before.config_countdown && r.packet_count == before.packet_count + 1 &&
                   r.age == 0 && r.mark == MARK_FRESH && r.report_kind == decoded.report_kind &&
                   std::memcmp(r.name, decoded.name, sizeof r.name) == 0);
    } else if (count_before == MAX_BEACONS) {
        FUZZ_CHECK(result.outcome == ReportOutcome::DROPPED && record_count == count_before);
    } else {
        FUZZ_CHECK(result.outcome == ReportOutcome::APPENDED && result.position == count_before &&
                   record_count == count_before + 1);
        const BeaconRecord& r = records[result.position];
        FUZZ_CHECK(r.serial_number == decoded.serial_number && r.number == record_count && r.packet_count == 1 &&
                   r.age == 0 && r.mark == MARK_FRESH && r.config_countdown == 0);
        // InsertBeaconRow at the new record's position.
        FUZZ_CHECK(rows_.size() == result.position);
        rows_.insert(rows_.begin() + result.position, r);
        arrivals_.push_back(r.serial_number);
    }
    sort_beacons(records, record_count);
    refresh_rows();
}

void Window::tick()
{
    struct Aged {
        uint32_t serial;
        uint32_t age;
        uint32_t removal_age = 0;  // its age past which the tick removes it
    };
    Aged before[MAX_BEACONS];
    const uint32_t count_before = record_count;
    for (uint32_t i = 0; i < count_before; ++i)
        before[i] = {records[i].serial_number, records[i].age, 0};

    tick_limit_ = (record_count + 1) * AGE_LIMIT_TICKS_PER_RECORD;
    for (uint32_t i = 0; i < count_before; ++i)
        before[i].removal_age = removal_age(records[i], tick_limit_);
    removed_in_tick_ = 0;
    in_tick_ = true;
    age_beacons(records, record_count, rows_probe_);
    in_tick_ = false;
    FUZZ_CHECK(record_count + removed_in_tick_ == count_before);

    // Ageing moves no record past another: the survivors are the records of
    // before, in their order, each aged exactly once and within the limit.
    uint32_t k = 0;
    for (uint32_t i = 0; i < record_count; ++i) {
        while (k < count_before && before[k].serial != records[i].serial_number) {
            FUZZ_CHECK(before[k].age + 1 > before[k].removal_age);  // skipped: it must have gone
            ++k;
        }
        FUZZ_CHECK(k < count_before);
        FUZZ_CHECK(records[i].age == before[k].age + 1 && records[i].age <= before[k].removal_age);
        ++k;
    }
    for (; k < count_before; ++k)
        FUZZ_CHECK(before[k].age + 1 > before[k].removal_age);
}

uint32_t Window::quiet_ticks() const
{
    // The tick on which a record's age becomes 10, 20 or passes the limit
    // changes a mark or removes it; every tick before that one only adds 1
    // to every age. The limit holds while the count does.
    const uint32_t limit = (record_count + 1) * AGE_LIMIT_TICKS_PER_RECORD;
    uint32_t quiet = UINT32_MAX;
    for (uint32_t i = 0; i < record_count; ++i) {
        const uint32_t age = records[i].age;
        for (const uint32_t event_age : {AGE_FADING_TICKS, AGE_STALE_TICKS, removal_age(records[i], limit) + 1})
            if (age < event_age)
                quiet = std::min(quiet, event_age - age - 1);
    }
    return quiet;
}

void Window::age(uint32_t ticks, bool fast_forward)
{
    uint32_t t = 0;
    while (t < ticks && ticks_run_ < TICK_BUDGET) {
        tick();
        ++t;
        ++ticks_run_;
        // Each tick's full check would dominate the run; an empty table has
        // nothing more to show.
        if (record_count == 0)
            break;
        if (!fast_forward)
            continue;
        // Long waits skip the stretch in which nothing can happen but ages
        // growing, as the ageing tick itself would grow them; the last quiet
        // tick and every tick that fades or removes a record still run
        // through age_beacons and are checked one by one.
        const uint32_t quiet = quiet_ticks();
        const uint32_t skip =
            std::min({quiet > 0 ? quiet - 1 : 0, ticks - t, TICK_BUDGET - std::min(ticks_run_, TICK_BUDGET)});
        for (uint32_t i = 0; i < record_count; ++i)
            records[i].age += skip;
        t += skip;
        ticks_run_ += skip;
    }
}

void Window::click(int column)
{
    const uint8_t column_before = sort_column;
    const uint8_t reversed_before = sort_reversed;
    const ColumnClick result = column_click(column);
    if (column < 0 || column >= SORTABLE_COLUMN_COUNT) {
        FUZZ_CHECK(!result.sorts && sort_column == column_before && sort_reversed == reversed_before);
        return;
    }
    FUZZ_CHECK(result.sorts && result.clicked.column == column && sort_column == column);
    if (column == column_before) {
        FUZZ_CHECK(!result.has_previous && sort_reversed == (reversed_before ? 0 : 1));
    } else {
        FUZZ_CHECK(result.has_previous && result.previous.column == column_before && sort_reversed == 0);
    }
    sort_beacons(records, record_count);
    refresh_rows();
}

const Window::CheckedTexts* Window::find_checked(uint32_t serial_number) const
{
    for (uint32_t k = 0; k < checked_count_; ++k) {
        const CheckedTexts& checked = checked_[checked_now_][k];
        if (checked.valid && checked.record.serial_number == serial_number)
            return &checked;
    }
    return nullptr;
}

void Window::check_record_texts(const BeaconRecord& r, uint32_t row, CheckedTexts& checked)
{
    const auto cells = beacon_row_cells(r);
    for (int column = 0; column < BEACON_COLUMN_COUNT; ++column) {
        const std::wstring& cell = cells[static_cast<size_t>(column)];
        FUZZ_CHECK((column == COLUMN_NAME || !cell.empty()) && cell.size() <= CELL_MAX);
        for (const wchar_t c : cell)
            FUZZ_CHECK(c != 0 && static_cast<uint32_t>(c) <= 0xFF);
    }
    const std::wstring name = beacon_name_text(r);
    const size_t name_length = beacon_is_unnamed(r.name) ? 0 : strnlen(reinterpret_cast<const char*>(r.name), sizeof r.name);
    FUZZ_CHECK(name.size() == name_length);
    FUZZ_CHECK(cells[COLUMN_NAME] == name);
    FUZZ_CHECK(is_decimal_of(cells[COLUMN_NUMBER], r.number));
    FUZZ_CHECK(cells[COLUMN_MARK].size() == 1 && cells[COLUMN_MARK][0] == static_cast<wchar_t>(r.mark));

    // The line starts with the row's number and the copied name: control
    // characters (C0, DEL, C1) replaced, so a row stays one line of nine
    // fields whatever its name holds.
    const std::wstring line = beacon_row_text(r, static_cast<int>(row));
    size_t at = 0;
    FUZZ_CHECK(take_decimal(line, at, row + 1) && take(line, at, COPY_SEPARATOR));
    const size_t name_at = at;
    for (wchar_t c : name) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            c = COPY_REPLACEMENT_CHARACTER;
        FUZZ_CHECK(at < line.size() && line[at++] == c);
    }
    FUZZ_CHECK(take(line, at, COPY_SEPARATOR));
    FUZZ_CHECK(line.back() == static_cast<wchar_t>(r.mark));
    FUZZ_CHECK(count_of(line, COPY_SEPARATOR) == 8);
    FUZZ_CHECK(line.find_first_of(L"\r\n") == std::wstring::npos);

    checked.record = r;
    checked.after_number.assign(line, name_at);
    checked.valid = true;
}

void Window::texts(uint32_t selection, int selected_row)
{
    // Every record's texts are checked: called for and read, unless the
    // same record (the age aside) was checked before, in whichever row; the
    // texts are made from the record and the row alone. When only its mark
    // has changed since (ageing), only the mark's cell is made again, and
    // the copied text is the one checked with its last character, the
    // mark, changed. The copied text is then checked against these texts,
    // renumbered for their rows.
    CheckedTexts* const now = checked_[1 - checked_now_];
    for (uint32_t i = 0; i < record_count; ++i) {
        const BeaconRecord& r = records[i];
        const CheckedTexts* const found = find_checked(r.serial_number);
        if (found != nullptr && same_but_age_and_mark(found->record, r)) {
            now[i].valid = true;
            now[i].record = r;
            now[i].after_number = found->after_number;
            if (found->record.mark != r.mark) {
                const std::wstring mark = beacon_cell_text(r, COLUMN_MARK);
                FUZZ_CHECK(mark.size() == 1 && mark[0] == static_cast<wchar_t>(r.mark));
                now[i].after_number.back() = static_cast<wchar_t>(r.mark);
            }
        } else {
            check_record_texts(r, i, now[i]);
        }
    }
    checked_now_ = 1 - checked_now_;
    checked_count_ = record_count;

    int selected[SELECTABLE_ROWS];
    size_t selected_count = 0;
    size_t selected_in_table = 0;
    joined_.clear();
    for (size_t row = 0; row < SELECTABLE_ROWS; ++row) {
        if ((selection >> row & 1) == 0)
            continue;
        selected[selected_count++] = static_cast<int>(row);
        if (row >= record_count)
            continue;
        if (selected_in_table++ > 0)
            joined_ += COPY_LINE_END;
        append_decimal(joined_, static_cast<uint32_t>(row + 1));
        joined_ += COPY_SEPARATOR;
        joined_ += now[row].after_number;
    }
    FUZZ_CHECK(copy_rows_text(records, record_count, selected, selected_count) == joined_);

    const ListMenuItems menu = list_menu_items(records, record_count, selected_row, selected_in_table);
    const bool row_valid = selected_row >= 0 && static_cast<uint32_t>(selected_row) < record_count;
    FUZZ_CHECK(menu.copy);
    FUZZ_CHECK(menu.edit == (selected_in_table == 1 && row_valid &&
                             records[selected_row].report_kind == REPORT_KIND_INTERVAL));
}

// A well-formed report of either kind from three bytes.
void make_beacon_report(const uint8_t* operands, uint8_t* report)
{
    std::memset(report, 0, BEACON_REPORT_SIZE);
    const uint32_t serial = operands[0] % BEACON_SERIALS + 1;
    const bool interval = operands[1] & 1;
    const uint8_t value = operands[2];
    report[1] = interval ? REPORT_KIND_INTERVAL : REPORT_KIND_BATTERY;
    for (int k = 0; k < 4; ++k)
        report[2 + k] = static_cast<uint8_t>(serial >> (8 * k));
    report[6] = static_cast<uint8_t>(operands[1] >> 1);  // TX level
    report[7] = value;                                  // volts or interval
    const size_t name_at = interval ? 9 : 8;
    // A name of 0 .. 8 bytes, the first one from the value.
    const size_t name_length = (operands[1] >> 4) % (BEACON_NAME_BYTES + 1);
    for (size_t k = 0; k < name_length; ++k)
        report[name_at + k] = static_cast<uint8_t>(value + k);
    report[interval ? 18 : 17] = static_cast<uint8_t>(value ^ 0x80);  // RSSI
}

void Window::run(const uint8_t* data, size_t size)
{
    size_t at = 0;
    const auto left = [&] { return size - at; };
    while (at < size) {
        const uint8_t op = data[at++] % OP_COUNT;
        switch (op) {
        case OP_REPORT:
            if (left() < BEACON_REPORT_SIZE)
                return;
            report(data + at);
            at += BEACON_REPORT_SIZE;
            break;
        case OP_BEACON: {
            if (left() < BEACON_OPERANDS)
                return;
            uint8_t bytes[BEACON_REPORT_SIZE];
            make_beacon_report(data + at, bytes);
            report(bytes);
            at += BEACON_OPERANDS;
            break;
        }
        case OP_AGE:
        case OP_AGE_LONG:
            if (left() < 1)
                return;
            age((data[at++] + 1u) * (op == OP_AGE_LONG ? AGE_LONG_STEP : 1u), op == OP_AGE_LONG);
            break;
        case OP_CLICK:
            if (left() < 1)
                return;
            click(data[at++] % CLICK_COLUMNS + CLICK_LOWEST_COLUMN);
            break;
        default: {
            if (left() < TEXTS_OPERANDS)
                return;
            uint32_t selection = 0;
            for (int k = 0; k < 4; ++k)
                selection |= static_cast<uint32_t>(data[at + k]) << (8 * k);
            texts(selection, static_cast<int8_t>(data[at + 4]));
            at += TEXTS_OPERANDS;
            break;
        }
        }
        check_table();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A new window: an empty table, sorted by "Nbr".
    reset_sort_state();
    Window window;
    window.run(data, size);
    return 0;
}
