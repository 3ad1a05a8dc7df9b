// The demonstration's display rates: the demo build's settings lead the
// exchange-rate worker to the demo's fake rates on loopback, and the rig
// rows of the window then carry fiat estimates, not "estimate unavailable".
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <ctime>

#include "client/settings/client_settings.h"
#include "desktop/exchange_rates/fx_worker.h"
#include "app/launch/demo_settings.h"
#include "app/presentation/rates_fetch.h"
#include "desktop/view_models/display_amounts.h"
#include "desktop/view_models/live_rig_fields.h"
#include "desktop/window_model.h"
#include "testing/demo_server/demo_fakes.h"

namespace bw {
namespace {

TEST(DemoRates, TheDemoConfigurationBringsFiatEstimatesToTheRigRows) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  testing::DemoFakes fakes(now);
  auto demo = parse_demo_settings(fakes.settings().dump());
  ASSERT_TRUE(demo.ok()) << demo.error();
  ClientSettings settings = default_client_settings();
  auto resolve = apply_demo_settings(demo.value(), testing::kDemoServiceKeyBase64, settings);
  ASSERT_TRUE(resolve.ok()) << resolve.error();

  // The source the demo program builds from the same settings.
  const std::atomic<bool> stop{false};
  auto fetched = fetch_display_rates(display_rates_source(settings, resolve.value().rates), now, stop);
  ASSERT_TRUE(fetched.has_value()) << "the demo's rates were not reached";
  DisplayRates rates;
  rates.publish(std::move(*fetched));

  // The demo rig as it is listed: 0.00000038 BTC per TH a day, 40 TH/s.
  KnownRigList known;
  KnownRig rig{testing::kDemoRentedRig, "Rig 101"};
  rig.prices = {{"BTC", testing::kDemoListedPrice, "th"}};
  rig.advertised = HashrateReading{testing::kDemoAdvertisedTh, "th", std::string(testing::kDemoAdvertisedTh) + " TH/s", false};
  known.rigs = {rig};
  WindowModel window;
  window.shell().set_display_currency(QStringLiteral("EUR"));
  build_live_rig_fields(window, known, RatesReading{rates.read(), now});

  const auto* model = dynamic_cast<const LiveRigFieldsModel*>(window.rigs().live_rig_rows());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->rows().size(), 1u);
  const std::string price = model->rows()[0].price.toStdString();
  // 0.00000038 BTC at 100,000 USD and 0.92 EUR per USD; the rig's day at
  // 40 TH is 1.52 USD.
  EXPECT_NE(price.find(" BTC/TH/day (rig \u2248 \u20ac"), std::string::npos) << price;
  EXPECT_NE(price.find("\u20ac1.40 EUR/day"), std::string::npos) << price;
  EXPECT_EQ(price.find("unavailable"), std::string::npos) << price;
  // The line under the estimates says whose rates they are.
  EXPECT_EQ(describe_display_rates(RatesReading{rates.read(), now}, [](std::uint64_t) { return std::string("now"); }),
            "Display estimates from the demonstration's fixed rates, not a real exchange \u00b7 received now");
}

}  // namespace
}  // namespace bw
