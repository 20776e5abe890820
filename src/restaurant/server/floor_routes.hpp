#pragma once
// The floor staff's handlers: table visits, the reservation book and the
// live floor board.
#include "http/request.hpp"

namespace qorvan::restaurant {

void ListDiningVisits(http::Ctx& c);
void GetDiningVisit(http::Ctx& c);
void OpenDiningVisit(http::Ctx& c);
void UpdateDiningVisit(http::Ctx& c);
void CloseDiningVisit(http::Ctx& c);
void CancelDiningVisit(http::Ctx& c);
void TransferDiningVisit(http::Ctx& c);

void ListDiningReservations(http::Ctx& c);
void CreateDiningReservation(http::Ctx& c);
void SweepDiningReservationNoShows(http::Ctx& c);
void UpdateDiningReservation(http::Ctx& c);
void UpdateDiningReservationStatus(http::Ctx& c);
void SeatDiningReservation(http::Ctx& c);
void DeleteDiningReservation(http::Ctx& c);

void GetDiningFloorBoard(http::Ctx& c);

}  // namespace qorvan::restaurant
