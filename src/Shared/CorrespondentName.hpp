#pragma once

// How a correspondent is shown wherever a name or an address is: a recipient chip or
// suggestion, a thread row's sender names, a message's sender line and recipients, a
// notification, a reply's quote line and a forward's heading.
//
// An address is shown with each label of its domain in Unicode only where a browser would
// show that label so: characters of one script (ICU's spoof checker at the highly restrictive
// level, recommended characters only) that do not all read as Latin ones ("аррӏе", Cyrillic,
// reads as "apple"). Any other label is shown in its ASCII form ("xn--80ak6aa92e").
//
// A name shown alone says who the mail is from or goes to; a name that reads as an address
// other than the one shown ("boss@company.example", "\"boss\"@company.example",
// "boss@[192.0.2.10]", "bossⓐcompany.example" for attacker@evil.example) would say it is
// someone else. So a name holding an at sign in any form (whatever Unicode's confusable data
// takes for one, the compatibility forms "＠" and "﹫", and an "a" in a circle, "ⓐ", "Ⓐ") may
// be shown alone only when it is the address as it is shown, letter case and compatibility
// forms aside; otherwise the address is shown. Names are read as they are drawn: characters
// that draw nothing (Unicode's default-ignorable ones: joiners, variation selectors) count
// for nothing, so "a", a joiner and the enclosing circle is a circled "a". Names are judged
// as they are shown, so names stored before this rule are judged the same way. Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::CorrespondentName {

// `address` as it is shown: its domain's labels in Unicode where that is safe to read, else in
// ASCII form; a label that has no valid form keeps its ASCII characters, the others read as
// U+FFFD. Text without an at sign is no address and stays as it is.
std::string shownAddress(std::string_view address);
// A list of addresses, each as it is shown, joined by ", ".
std::string shownAddresses(const std::vector<std::string>& addresses);

// Whether `name` may be shown alone for `address`: it holds no at sign in any form, or it is
// `address` as it is shown. A blank name holds none: whether it is shown is the place's own
// choice.
bool mayStandFor(std::string_view name, std::string_view address);

// What is shown in place of `address`: `name` when there is one and it may stand for the
// address, else the address as it is shown.
std::string shownFor(const std::optional<std::string>& name, std::string_view address);

}  // namespace quill::CorrespondentName
