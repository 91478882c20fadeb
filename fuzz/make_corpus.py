#!/usr/bin/env python3
"""Writes the committed seed corpora of the fuzz targets (fuzz/corpus/).

Run it again after changing the seeds; the files it writes are committed, the
fuzz runs only read them. Each seed is named after what it holds.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
START = 0xBE
HID_DATA = 64


def frame(payload, high_bit=False, bad=False):
    s = sum(payload) & 0x7FFF
    if bad:
        s ^= 1
    high = (s >> 8) | (0x80 if high_bit else 0)
    return bytes([START, len(payload)]) + bytes(payload) + bytes([high, s & 0xFF])


def reports(stream, offset=0):
    """The stream as the dongle sends it: 64-byte reports, zero filled."""
    data = bytes(offset) + stream
    if len(data) % HID_DATA:
        data += bytes(HID_DATA - len(data) % HID_DATA)
    return data


def name8(text):
    raw = text if isinstance(text, bytes) else text.encode('latin-1')
    return (raw + bytes(8))[:8]


def battery_report(serial, tx, tenths, name, rssi):
    r = bytearray(19)
    r[1] = 3
    r[2:6] = struct.pack('<I', serial)
    r[6] = tx & 0xFF
    r[7] = tenths
    r[8:16] = name8(name)
    r[17] = rssi & 0xFF
    return bytes(r)


def interval_report(serial, tx, seconds, name, rssi):
    r = bytearray(19)
    r[1] = 4
    r[2:6] = struct.pack('<I', serial)
    r[6] = tx & 0xFF
    r[7:9] = struct.pack('<H', seconds)
    r[9:17] = name8(name)
    r[18] = rssi & 0xFF
    return bytes(r)


# The report vectors of the decoding tests.
BATTERY_VECTOR = bytes.fromhex('0003D2040000FB21424541434F4E303100C500')
INTERVAL_VECTOR = bytes.fromhex('0004D2040000003C00424541434F4E303100C5')


def report_frame(report):
    return frame([0x86] + list(report))


def module_frame(text):
    payload = bytearray(24)
    payload[0] = 0x87
    payload[9:16] = (text + bytes(7))[:7]
    return frame(payload)


def device_frame(texts, total=53):
    body = b''.join(t + b'\0' for t in texts)
    payload = bytes([0]) + (body + bytes(52))[:52]
    return frame(payload[:total] if total < 53 else payload)


def receiver_seeds():
    ack = frame([0xFF])
    seeds = {
        'ack': ack,
        'ack_checksum_top_bit': frame([0xFF], high_bit=True),
        'ack_bad_checksum_then_ack': frame([0xFF], bad=True) + ack,
        'empty_frame_then_ack': bytes([START, 0]) + ack,
        'ack_in_a_zero_filled_report': reports(ack),
        'ack_after_zeros': bytes(10) + ack,
        'link_start_echo': frame([0x0D]),
        'link_enable_echo': frame([0x2B]),
        'configure_echo': frame([0x2D] + [0] * 15),
        'unknown_type_76': frame([76, 1, 2, 3]),
        'longest_payload_of_ff': frame([0xFF] * 255),
        'payload_with_start_bytes': frame([0x86] + [START] * 19),
        'false_start_bytes': bytes([START, START, 0x05, START]) + ack,
        'battery_report': report_frame(BATTERY_VECTOR),
        'interval_report': report_frame(INTERVAL_VECTOR),
        'report_in_a_zero_filled_report': reports(report_frame(BATTERY_VECTOR)),
        'report_split_across_two_reports': reports(report_frame(INTERVAL_VECTOR), offset=52),
        'report_too_short': frame([0x86] + list(BATTERY_VECTOR[:10])),
        'report_longer_than_needed': frame([0x86] + list(INTERVAL_VECTOR) + [1, 2, 3]),
        'report_bad_checksum': report_frame(BATTERY_VECTOR)[:-1] + b'\x00',
        'report_cut_off': report_frame(BATTERY_VECTOR)[:12],
        'three_reports_and_acks': report_frame(battery_report(1, -5, 33, 'ONE', -40)) + ack
        + report_frame(interval_report(2, 3, 60, 'TWO', -70)) + ack
        + report_frame(interval_report(0xFFFFFFFF, 127, 65535, b'\xff' * 8, 127)),
        'report_names_with_format_characters': report_frame(battery_report(7, 0, 0, '%s%n%x%%', -1)),
        'module_info': module_frame(b'1.A5'),
        'module_info_dot': module_frame(b'2..31'),
        'module_info_seven_characters': module_frame(b'ABCDEFG'),
        'module_info_empty_text': module_frame(b''),
        'module_info_too_short': frame([0x87] + [0x41] * 14),
        'device_info': device_frame([b'A', b'B', b'C', b'D', b'1.27']),
        'device_info_fifteen_characters': device_frame([b'A', b'B', b'C', b'D', b'123456789012345']),
        'device_info_too_long_text': device_frame([b'', b'', b'', b'', b'X' * 40]),
        'device_info_text_past_the_end': device_frame([b'A' * 10, b'B' * 10, b'C' * 10, b'D' * 10, b'E' * 20]),
        'device_info_empty_fifth_text': device_frame([b'A', b'B', b'C', b'D', b'']),
        'device_info_three_texts': frame([0] + [0x41] * 20 + [0] + [0x42] * 20 + [0] + [0x43] * 9 + [0]),
        'device_info_too_short': device_frame([b'A', b'B', b'C', b'D', b'1.27'], total=52),
        'all_frame_types_in_reports': reports(
            frame([0]) + device_frame([b'V', b'W', b'X', b'Y', b'3.0']) + ack + module_frame(b'4A7')
            + report_frame(BATTERY_VECTOR) + frame([76]) + report_frame(INTERVAL_VECTOR), offset=3),
        'noise_between_frames': bytes(range(0, 256, 7)) + ack + bytes(range(255, 0, -9))
        + report_frame(BATTERY_VECTOR) + bytes([START, 3, 1]),
    }
    return seeds


# Table programs: one op byte, then its operands.
OP_REPORT, OP_BEACON, OP_AGE, OP_AGE_LONG, OP_CLICK, OP_TEXTS = range(6)


def rep(report):
    return bytes([OP_REPORT]) + report


def beacon(serial_index, flags, value):
    return bytes([OP_BEACON, serial_index, flags, value])


def age(ticks):
    out = b''
    while ticks > 0:
        step = min(ticks, 256)
        out += bytes([OP_AGE, step - 1])
        ticks -= step
    return out


def age_long(units):
    return bytes([OP_AGE_LONG, units - 1])


def click(column):
    return bytes([OP_CLICK, column + 2])


def names_with_bytes(ks):
    """Beacons whose names hold bytes k * 8 .. k * 8 + 7, copied and sorted by name."""
    return b''.join(rep(battery_report(100 + k, 0, k, bytes(range(k * 8, k * 8 + 8)), k - 128)) for k in ks) \
        + texts(list(range(32))) + click(1) + click(1)


def texts(rows, selected_row=0):
    mask = 0
    for r in rows:
        mask |= 1 << r
    return bytes([OP_TEXTS]) + struct.pack('<I', mask) + struct.pack('b', selected_row)


def table_seeds():
    all_rows = list(range(32))
    thirty = b''.join(beacon(i, (i * 37) & 0xFF, i * 7) for i in range(30))
    four = b''.join(rep(interval_report(s, 0, 10, 'B%d' % s, -50)) for s in (1, 2, 3, 4))
    seeds = {
        'report_vectors_then_texts': rep(BATTERY_VECTOR) + rep(INTERVAL_VECTOR) + texts([0, 1, 5]),
        'battery_and_interval_then_fade_and_remove': rep(battery_report(1234, -5, 33, 'BEACON01', -59))
        + rep(interval_report(99, 2, 60, 'SECOND', -80)) + age(9) + texts(all_rows) + age(1) + texts([0])
        + age(10) + texts([0, 1]) + age(281),
        'one_beacon_silent_until_removed': rep(BATTERY_VECTOR) + age(200) + texts([0]) + age(1),
        'thirty_beacons_then_a_thirty_first_and_an_update': thirty + beacon(35, 1, 1) + beacon(3, 0, 0)
        + texts(all_rows, 3),
        'thirty_beacons_age_out': thirty + age_long(200),
        'remove_number_two_of_four': four + age(256) + rep(interval_report(1, 0, 10, 'B1', -50))
        + rep(interval_report(3, 0, 10, 'B3', -50)) + rep(interval_report(4, 0, 10, 'B4', -50)) + age(256)
        + texts([0, 1, 2]),
        'two_removed_in_one_tick': four + age(501) + texts(all_rows),
        'clicks_on_every_column': four + b''.join(click(c) + click(c) for c in range(-2, 9)) + texts([0, 1]),
        'rssi_then_name': thirty + click(5) + click(5) + click(1) + texts(all_rows, -1),
        'kind_five_changes_nothing': four + rep(bytes([0, 5]) + bytes(17)) + texts([0, 1, 2, 3]),
        'beacon_switches_kind': rep(interval_report(5, 1, 60, 'SW', -40)) + rep(battery_report(5, 1, 0, 'SW', -40))
        + texts([0]) + click(3) + rep(battery_report(6, 1, 255, 'HI', -40)) + click(3),
        # Every byte value in a name, in two halves of 16 raw reports each,
        # so that each seed stays within the target's longest input.
        'names_with_bytes_0_to_127': names_with_bytes(range(16)),
        'names_with_bytes_128_to_255': names_with_bytes(range(16, 32)),
        'names_with_format_characters': rep(interval_report(1, 0, 4, '%s%n%p%x', 0))
        + rep(battery_report(2, 0, 0, '   \t   \t', 0)) + rep(interval_report(3, 0, 99, '\r\n%%%d', 0))
        + texts([0, 1, 2], 1),
        'refresh_during_fading': four + age(15) + rep(interval_report(2, 0, 10, 'B2', -50)) + age(1) + texts([1]),
        'selection_outside_the_table': rep(BATTERY_VECTOR) + texts([0, 5, 31], 31) + texts([], -1),
        'edit_menu_for_an_interval_beacon': rep(INTERVAL_VECTOR) + texts([0], 0) + rep(BATTERY_VECTOR) + texts([0], 0),
        'full_table_sorted_by_packets_while_ageing': thirty + click(6) + thirty + age_long(40) + thirty + age_long(200),
        'reversed_number_sort_through_removals': four + click(0) + age(256) + rep(interval_report(4, 0, 1, 'x', 1))
        + age(256) + texts(all_rows),
    }
    return seeds


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('receiver', receiver_seeds())
    write('table', table_seeds())
