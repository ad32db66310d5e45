/*
 * Pairs each exit status with one paragraph of prose and hands the table out as a read-only view.
 * The rows sit in a constant array private to this source, so a caller of exit_status_meanings()
 * walks them in place, in ascending order of status. Nothing here decides a status: the text
 * describes what other code returns, so changing a return value calls for a matching change of
 * wording here.
 */
#include "cli/exit_statuses.h"

namespace corvane::cli {

namespace {

// The array takes its length from its rows, so a further status needs only a further entry.
// Adjacent literals are joined without a separator, so each line has to carry its own space at the
// break.
constexpr ExitStatusMeaning kMeanings[] = {
    {0,
     "The command completed, also when it found nothing or a wait timed out; help and "
     "version; an order the platform works on, partly filled or filled; an order previewed "
     "with --dry-run; a cancel or close the platform confirmed."},
    {1,
     "A failure the program reports: configuration, connection (also a refused switch to the "
     "configured account, and a live account while allow_live = false), a failed request or "
     "read, an answer that is not the platform taking the request (a redirect, an HTML page, an "
     "empty body, JSON saying it failed), a request whose outcome is unknown (sent, answer lost: "
     "check with 'corvane-cli locate list' or 'orders' before sending it again); a locate "
     "request whose locate the platform rejected or failed, whose push connection ended before "
     "the answer, or that had a fee limit and accepted nothing; an order-history whose push "
     "connection ended inside its wait (what arrived is printed); a quote where no symbol had "
     "data; a watch that lost its connection and gave up reconnecting; an order refused by a "
     "[risk] limit or as the same order sent within 10 s, not confirmed at the prompt, rejected "
     "by the platform, or sent without a report from the platform within --wait; a cancel or "
     "close not confirmed; a short sale whose shares cannot be borrowed or whose locate was not "
     "accepted (nothing is sold)."},
    {2,
     "A command-line usage error, found before anything is loaded or connected: unknown command "
     "or option, missing argument or option value, no command; a quantity that is not a "
     "positive whole number in plain decimal digits, a fee limit that is not a positive number; "
     "a date that is not one, a start date after the end date; an output form other than "
     "table, csv or json, --json with -o csv or -o table; a --timeout or --client-id out of "
     "range; login without a terminal and without --password-stdin, with no user name given "
     "or stored, with an empty password, with --password-stdin for a store that reads the "
     "password itself, and login or logout for Interactive Brokers (nothing is sent in these "
     "cases); an order command without --dry-run or --execute when standard input is not a "
     "terminal."},
};

}  // namespace

// The view stays valid for the whole run because it points at static storage.
std::span<const ExitStatusMeaning> exit_status_meanings() { return kMeanings; }

}  // namespace corvane::cli
