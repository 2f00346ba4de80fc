/*
 * Declares how each portal request body maps onto its struct, as chains that name a JSON field,
 * bind it to a member and then add limits. A limit or default belongs to the field named just
 * before it, so moving a line changes which field it governs. Each model is a function-local
 * static, built on the first call and shared by reference afterwards.
 */
#include "web/portal/portal_models.h"

namespace vyx::web::portal
{

const Model<AccountProfileIn>& AccountProfileIn::model()
{
    using M = AccountProfileIn;
    // The pattern describes only the shape of the date: 2023-02-31 matches it, so code using the
    // value still has to parse it as a calendar date.
    static const Model<M> model = std::move(Model<M>("AccountProfileIn")
                                                .text("phone", &M::phone)
                                                .length(7, 40)
                                                .text("birth_date", &M::birth_date)
                                                .pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    return model;
}

const Model<BillingProfileIn>& BillingProfileIn::model()
{
    using M = BillingProfileIn;
    // Equal bounds fix country_code at a length of two, which the default HU meets; letter case is
    // not restricted here, so hu fits as well. An omitted tax_number becomes empty text, which
    // at_most accepts because it sets no lower bound.
    static const Model<M> model = std::move(Model<M>("BillingProfileIn")
                                                .text("label", &M::label)
                                                .length(1, 80)
                                                .text("billing_name", &M::billing_name)
                                                .length(2, 180)
                                                .text("country_code", &M::country_code)
                                                .def("HU")
                                                .length(2, 2)
                                                .text("postal_code", &M::postal_code)
                                                .length(2, 20)
                                                .text("city", &M::city)
                                                .length(2, 120)
                                                .text("address_line", &M::address_line)
                                                .length(3, 240)
                                                .text("tax_number", &M::tax_number)
                                                .def("")
                                                .at_most(40)
                                                .boolean("is_default", &M::is_default)
                                                .def(false));
    return model;
}

const Model<OperatorExtraIn>& OperatorExtraIn::model()
{
    using M = OperatorExtraIn;
    // The price has no default and its member is optional, so a missing price stays distinct from
    // a number, while 0 falls below the range. At the upper limits, 100000000 times 999 is
    // 99900000000, which overflows 32 bits, so totals need the 64-bit type the members already
    // use.
    static const Model<M> model = std::move(Model<M>("OperatorExtraIn")
                                                .text("event_id", &M::event_id)
                                                .length(1, 64)
                                                .text("row_key", &M::row_key)
                                                .length(1, 240)
                                                .text("label", &M::label)
                                                .length(1, 200)
                                                .integer("unit_price_huf", &M::unit_price_huf)
                                                .range(1, 100000000)
                                                .text("vat_rate", &M::vat_rate)
                                                .length(1, 24)
                                                .integer("quantity", &M::quantity)
                                                .def(1)
                                                .range(1, 999)
                                                .text("note", &M::note)
                                                .def("")
                                                .at_most(1000)
                                                .text("operation_id", &M::operation_id)
                                                .at_most(64));
    return model;
}

} // namespace vyx::web::portal
