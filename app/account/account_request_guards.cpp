/*
 * Gives each account change a new generation, against which a reply's own is checked.
 */
#include "app/account/account_request_guards.h"

bool AccountRequestScope::update(const QString &accountName, const QString &accountPkid, int loginSerial) {
    if (accountName == m_name && accountPkid == m_pkid && loginSerial == m_serial) return false;
    m_name = accountName;
    m_pkid = accountPkid;
    m_serial = loginSerial;
    ++m_generation;
    return true;
}

bool AccountRequestScope::accepts(int generation, const QString &accountName, const QString &accountPkid,
                                  int loginSerial) const {
    // The generation also tells a return apart: after accounts A, B, A it is 3, so a reply from
    // the first A fails.
    if (accountName.isEmpty() || generation != m_generation) return false;
    return accountName == m_name && accountPkid == m_pkid && loginSerial == m_serial;
}
