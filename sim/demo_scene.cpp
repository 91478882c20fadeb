#include "sim/demo_scene.h"

#include "sim/sim.h"

namespace sim {

namespace {

BeaconSpec interval_beacon(uint32_t serial, const std::string& name, uint16_t interval_s,
                           int8_t tx_level, int8_t rssi, uint32_t first_report_ms)
{
    BeaconSpec b;
    b.serial = serial;
    b.name = beacon_name(name);
    b.kind = 4;
    b.interval_s = interval_s;
    b.tx_level = tx_level;
    b.rssi = rssi;
    b.rssi_noise = 4;
    b.first_report_ms = first_report_ms;
    return b;
}

BeaconSpec battery_beacon(uint32_t serial, const std::string& name, uint8_t battery_tenths,
                          uint32_t period_ms, int8_t tx_level, int8_t rssi, uint32_t first_report_ms)
{
    BeaconSpec b;
    b.serial = serial;
    b.name = beacon_name(name);
    b.kind = 3;
    b.battery_tenths = battery_tenths;
    b.period_ms = period_ms;
    b.tx_level = tx_level;
    b.rssi = rssi;
    b.rssi_noise = 3;
    b.first_report_ms = first_report_ms;
    return b;
}

}  // namespace

void start_demo_scene()
{
    const std::shared_ptr<Dongle> dongle = plug(L"DEMO-0001");
    dongle->set_firmware_texts("1.27", "12A3456");

    dongle->add_beacon(interval_beacon(100101, "BEACON01", 4, 0, -52, 200));
    // Latin-1 bytes: shows as "Küche".
    dongle->add_beacon(interval_beacon(100102, "K\xFC" "che", 10, -5, -67, 900));
    // Eight 0xFF name bytes: a beacon without a name.
    dongle->add_beacon(interval_beacon(100103, std::string(8, '\xFF'), 20, 4, -81, 1500));
    dongle->add_beacon(interval_beacon(100106, "ENTRANCE", 8, -10, -74, 2400));
    dongle->add_beacon(battery_beacon(100104, "Garage", 29, 6000, 2, -88, 600));
    dongle->add_beacon(battery_beacon(100105, "Office", 33, 0, 0, -47, 1200));
}

}  // namespace sim
