#include "web/portal/portal_models.h"

namespace vyx::web::portal
{

const Model<RiderLinkIn>& RiderLinkIn::model()
{
    using M = RiderLinkIn;
    static const Model<M> model =
        std::move(Model<M>("RiderLinkIn").text("rider_key", &M::rider_key).length(3, 260));
    return model;
}

const Model<RiderLinkGroupIn>& RiderLinkGroupIn::model()
{
    using M = RiderLinkGroupIn;
    static const Model<M> model =
        std::move(Model<M>("RiderLinkGroupIn").text_list("rider_keys", &M::rider_keys).length(1, 20));
    return model;
}

const Model<ChangeRequestIn>& ChangeRequestIn::model()
{
    using M = ChangeRequestIn;
    static const Model<M> model = std::move(
        Model<M>("ChangeRequestIn")
            .integer("entry_id", &M::entry_id)
            .text("requester_name", &M::requester_name)
            .length(2, 180)
            .email("requester_email", &M::requester_email)
            .choice("request_type", &M::request_type, {"change", "withdrawal", "class_change", "other"})
            .text("details", &M::details)
            .length(5, 3000));
    return model;
}

const Model<ChangeDecision>& ChangeDecision::model()
{
    using M = ChangeDecision;
    static const Model<M> model = std::move(Model<M>("ChangeDecision")
                                                .choice("status", &M::status, {"approved", "rejected"})
                                                .text("admin_note", &M::admin_note)
                                                .def("")
                                                .at_most(3000));
    return model;
}

const Model<PortalChangeRequestIn>& PortalChangeRequestIn::model()
{
    using M = PortalChangeRequestIn;
    static const Model<M> model = std::move(
        Model<M>("PortalChangeRequestIn")
            .integer("rider_link_id", &M::rider_link_id)
            .choice("action", &M::action,
                    {"move_class", "change_horse", "withdraw", "swap_order", "change_start_order", "other"})
            .integer("entry_id", &M::entry_id)
            .integer("target_competition_id", &M::target_competition_id)
            .integer("swap_entry_id", &M::swap_entry_id)
            .text("horse_no", &M::horse_no)
            .def("")
            .at_most(64)
            .text("horse_name", &M::horse_name)
            .def("")
            .at_most(180)
            .integer("desired_start_order", &M::desired_start_order)
            .range(1, 9999)
            .text("note", &M::note)
            .def("")
            .at_most(2000));
    return model;
}

const Model<RiderProfileClaimIn>& RiderProfileClaimIn::model()
{
    using M = RiderProfileClaimIn;
    static const Model<M> model = std::move(Model<M>("RiderProfileClaimIn")
                                                .text("rider_key", &M::rider_key)
                                                .length(3, 260)
                                                .text("requested_name", &M::requested_name)
                                                .length(2, 180));
    return model;
}

const Model<RiderProfileClaimDecision>& RiderProfileClaimDecision::model()
{
    using M = RiderProfileClaimDecision;
    static const Model<M> model = std::move(Model<M>("RiderProfileClaimDecision")
                                                .choice("status", &M::status, {"approved", "rejected"})
                                                .text("admin_note", &M::admin_note)
                                                .def("")
                                                .at_most(2000));
    return model;
}

const Model<AccountProfileIn>& AccountProfileIn::model()
{
    using M = AccountProfileIn;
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

const Model<PushSubscriptionIn>& PushSubscriptionIn::model()
{
    using M = PushSubscriptionIn;
    static const Model<M> model = std::move(Model<M>("PushSubscriptionIn")
                                                .text("endpoint", &M::endpoint)
                                                .length(20, 4000)
                                                .text("p256dh", &M::p256dh)
                                                .length(20, 1000)
                                                .text("auth", &M::auth)
                                                .length(8, 500));
    return model;
}

} // namespace vyx::web::portal
