#pragma once

// Whether a correspondent's display name may be shown alone in place of its address: in a
// recipient chip, a thread row's sender names, a message's sender line, a notification, a
// reply's quote line. A name shown alone says who the mail is from or goes to; a name that
// reads as an address other than the correspondent's own ("boss@company.example",
// "\"boss\"@company.example", "boss@[192.0.2.10]", "Boss (boss@company.example)" for
// attacker@evil.example) would say it is someone else. So a name holding an at sign in any
// form (the full-width "＠" and small "﹫" too) may be shown alone only when it is the
// correspondent's own address, as a reader takes it: letter case, compatibility forms and an
// internationalised domain in Unicode or ASCII form make no difference. Otherwise the address
// is shown. Names are judged as they are shown, so names stored before this rule are judged
// the same way. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quill::CorrespondentName {

// Whether `name` may be shown alone for `address`: it holds no at sign in any form, or it is
// `address` itself. A blank name holds none: whether it is shown is the place's own choice.
bool mayStandFor(std::string_view name, std::string_view address);

// What is shown in place of `address`: `name` when there is one and it may stand for the
// address, else the address.
std::string shownFor(const std::optional<std::string>& name, std::string_view address);

}  // namespace quill::CorrespondentName
