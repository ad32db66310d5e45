// The reads `corvane-cli -b ibkr status` makes (managed accounts, positions,
// the account summary, open orders), made through the @stoqey/ib library
// against the same gateway, so the two can be timed side by side.
// Usage: node ibkr_reads.js HOST:PORT CLIENT_ID
"use strict";
const { IBApi, EventName } = require("@stoqey/ib");

const [host, port] = process.argv[2].split(":");
const clientId = Number(process.argv[3] || 3001);
const tags =
  "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower," +
  "EquityWithLoanValue,PreviousDayEquityWithLoanValue,GrossPositionValue,RegTEquity," +
  "RegTMargin,SMA,InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion," +
  "FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity," +
  "LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq," +
  "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage";

const ib = new IBApi({ host, port: Number(port), clientId });
const counts = { accounts: 0, positions: 0, summary: 0, orders: 0 };
const timer = setTimeout(() => fail("timed out"), 30000);

function fail(why) {
  console.error(`ibkr_reads: ${why}`);
  process.exit(1);
}

// Each read starts when the one before it ends, as the CLI makes them. The
// gateway also sends the managed accounts unasked right after connecting, so
// a read ends on its own answer only (the event heard after the request).
function read(request, endEvent, onEnd) {
  return new Promise((resolve) => {
    ib.once(endEvent, (...args) => {
      if (onEnd) onEnd(...args);
      resolve();
    });
    request();
  });
}

ib.on(EventName.error, (err, code) => fail(`error ${code}: ${err && err.message ? err.message : err}`));
ib.on(EventName.position, () => counts.positions++);
ib.on(EventName.accountSummary, () => counts.summary++);
ib.on(EventName.openOrder, () => counts.orders++);
ib.once(EventName.connected, async () => {
  await read(() => ib.reqManagedAccts(), EventName.managedAccounts, (list) => {
    counts.accounts = String(list).split(",").filter(Boolean).length;
  });
  await read(() => ib.reqPositions(), EventName.positionEnd, () => ib.cancelPositions());
  await read(() => ib.reqAccountSummary(9001, "All", tags), EventName.accountSummaryEnd, () =>
    ib.cancelAccountSummary(9001));
  await read(() => ib.reqAllOpenOrders(), EventName.openOrderEnd);
  clearTimeout(timer);
  ib.disconnect();
  console.log(JSON.stringify(counts));
  process.exit(0);
});
ib.connect(clientId);
