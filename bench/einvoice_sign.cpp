// ZATCA documents on one core: building the UBL invoice (with its hash),
// hashing alone, signing (ECDSA, the signature block, the phase-2 QR put in)
// and the phase-2 QR alone, for a 1-line and a 50-line invoice; "All" is the
// whole way from input to signed document, in documents per second.
// ETA documents beside them: the ordered document with its canonical text
// and hash, the detached CMS signature (RSA 2048), and "ETAAll" both.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "einvoice/eta_client.hpp"
#include "einvoice/eta_document.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_cert.hpp"
#include "einvoice/zatca_key.hpp"
#include "einvoice/zatca_qr.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "einvoice/zatca_xades.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;

namespace {

// Reads in binary so the bytes arrive unchanged. A file that can't be opened raises nothing here:
// the result is then an empty string, which goes on to the parser.
std::string testFile(const char* name) {
  std::ifstream f(std::filesystem::path(QORVAN_EINVOICE_TEST_DIR) / "data" / name, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return std::move(ss).str();
}

// The certificate and the key are parsed by the member initialisers, so constructing the object is
// all the loading there is.
struct Material {
  ZatcaCertDetails cert = ParseZatcaCertificate(testFile("signing_cert.pem"));
  ZatcaPrivateKey key = parseSecp256k1PrivateKey(testFile("signing_key.pem"));
};
// Loaded on the first call and kept until exit. Benchmarks take it before their timed loop, so
// file reading and parsing stay out of the figures, and pointers to its members stay valid
// throughout.
const Material& material() {
  static const Material m;
  return m;
}

// The same line count gives the same invoice on each run. Quantities cycle 1, 2, 3 at a price of
// 12.5: one line nets 12.5 with VAT 1.875, and 50 lines have 99 units, netting 1237.5 with VAT
// 185.625.
ZatcaInvoiceInput invoice(int lines) {
  ZatcaInvoiceInput in;
  in.UUID = "3cf5ee18-ee25-44ea-a444-2c37ba7f28be";
  in.InvoiceNumber = "INV-1001";
  in.SellerName = "Example Trading";
  in.SellerVAT = "300000000000003";
  in.IssueTime = core::Time::from_civil({2024, 3, 5, 10, 0, 0, 0}, 3 * 3600);
  in.ICV = 12;
  for (int i = 0; i < lines; ++i) {
    in.Lines.push_back({"Item " + std::to_string(i + 1), double(i % 3 + 1), 12.5, 0, "PCE"});
    in.NetTotal += 12.5 * double(i % 3 + 1);
  }
  in.VATTotal = in.NetTotal * 0.15;
  // Has to follow the loop and the VAT line, since the QR is built from the finished totals.
  in.Phase1QR = BuildZatcaPhase1QR(in.SellerName, in.SellerVAT, "", in.IssueTime, in.NetTotal, in.VATTotal);
  return in;
}

// Seller, time and totals are copied from the invoice input, so what signing is given agrees with
// the XML built from it. The signing time is the issue time, not the clock, which keeps runs
// alike.
ZatcaSignOptions options(const ZatcaInvoiceInput& in) {
  ZatcaSignOptions o;
  o.SigningTime = in.IssueTime;
  o.SellerName = in.SellerName;
  o.SellerVAT = in.SellerVAT;
  o.IssueTime = in.IssueTime;
  o.NetTotal = in.NetTotal;
  o.VATTotal = in.VATTotal;
  return o;
}

void BM_Build(benchmark::State& st) {
  auto in = invoice(int(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(BuildZatcaSimplifiedUBL(in));
  st.SetItemsProcessed(st.iterations());
}

// The XML is built once before the loop; the byte count adds a throughput figure that can be
// compared between the two sizes.
void BM_Hash(benchmark::State& st) {
  auto doc = BuildZatcaSimplifiedUBL(invoice(int(st.range(0))));
  for (auto _ : st) benchmark::DoNotOptimize(computeZatcaInvoiceHash(doc.XML));
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc.XML.size()));
}

// Building happens before the loop and its hash is handed in, so each pass signs the same finished
// XML.
void BM_Sign(benchmark::State& st) {
  auto in = invoice(int(st.range(0)));
  auto doc = BuildZatcaSimplifiedUBL(in);
  auto opts = options(in);
  const auto& m = material();
  for (auto _ : st) {
    benchmark::DoNotOptimize(signZatcaSimplifiedUBLWithKey(doc.XML, doc.InvoiceHash, &m.cert, &m.key, opts));
  }
  st.SetItemsProcessed(st.iterations());
}

// Works from the hash, not the XML, so one invoice size is enough. It is registered without an Arg
// and so must not read st.range(0).
void BM_SignHashOnly(benchmark::State& st) {
  auto doc = BuildZatcaSimplifiedUBL(invoice(1));
  const auto& m = material();
  for (auto _ : st) benchmark::DoNotOptimize(SignZatcaInvoiceHash(doc.InvoiceHash, &m.key));
  st.SetItemsProcessed(st.iterations());
}

// The signature is made once outside the loop, which leaves only the QR building in the measure.
void BM_Phase2QR(benchmark::State& st) {
  auto in = invoice(1);
  auto doc = BuildZatcaSimplifiedUBL(in);
  const auto& m = material();
  std::string sig = SignZatcaInvoiceHash(doc.InvoiceHash, &m.key);
  for (auto _ : st) {
    benchmark::DoNotOptimize(BuildZatcaPhase2QR(in.SellerName, in.SellerVAT, "", in.IssueTime, in.NetTotal, in.VATTotal,
                                                doc.InvoiceHash, sig, &m.cert));
  }
  st.SetItemsProcessed(st.iterations());
}

// The document is rebuilt on every pass and its fresh hash goes straight into signing; only the
// input and the options are prepared beforehand.
void BM_All(benchmark::State& st) {
  auto in = invoice(int(st.range(0)));
  auto opts = options(in);
  const auto& m = material();
  for (auto _ : st) {
    auto doc = BuildZatcaSimplifiedUBL(in);
    benchmark::DoNotOptimize(signZatcaSimplifiedUBLWithKey(doc.XML, doc.InvoiceHash, &m.cert, &m.key, opts));
  }
  st.SetItemsProcessed(st.iterations());
}

// A fresh RSA key and its self-signed certificate.
const ETACertMaterial& etaMaterial() {
  // RSA key generation is slow and varies in time, so it runs once, on the first call, ahead of
  // the timed loops.
  static const ETACertMaterial m = [] {
    ETACertMaterial out;
    // OpenSSL objects need their own free functions, hence the deleters passed along with the
    // pointers.
    out.PrivateKey.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
    out.Certificate.reset(X509_new(), X509_free);
    X509* x = out.Certificate.get();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // Valid from now for 86400 seconds, one day, which is enough as each run makes its own.
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    // This pointer belongs to the certificate: the entry added below changes the subject in place,
    // and the name must not be freed here.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench Seller"), -1, -1,
                               0);
    // Issuer equal to subject is what makes it self-issued; the name is copied, so its entry has
    // to be in already.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, out.PrivateKey.get());
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(x, out.PrivateKey.get(), EVP_sha256());
    return out;
  }();
  return m;
}

// Each line carries its own net, tax at 14 percent and gross: the third has quantity 3, net 37.5,
// tax 5.25 and total 42.75.
ETADocumentInput etaInvoice(int lines) {
  ETADocumentInput in;
  in.UUID = "7a1c0b52-6f0e-4f43-9f59-0d1e2a3b4c5d";
  in.InternalID = "INV-1001";
  in.IssuedAt = core::Time::from_civil({2025, 3, 1, 12, 0, 0, 0}, 2 * 3600);
  in.IssuerName = "Nile Trading";
  in.IssuerID = "100200300";
  in.ActivityCode = "4620";
  for (int i = 0; i < lines; ++i) {
    double qty = double(i % 3 + 1), net = 12.5 * qty;
    in.Lines.push_back(
        {"Item " + std::to_string(i + 1), qty, 12.5, net, net * 0.14, net * 1.14, 14, "ITEM-" + std::to_string(i + 1)});
    in.NetTotal += net;
  }
  in.TaxTotal = in.NetTotal * 0.14;
  return in;
}

void BM_ETABuildHash(benchmark::State& st) {
  auto in = etaInvoice(int(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(HashETADocument(BuildETADocumentOrdered(in, {})));
  st.SetItemsProcessed(st.iterations());
}

// The text is serialised once beforehand, so only the signature is timed.
void BM_ETASign(benchmark::State& st) {
  std::string text = SerializeETA(BuildETADocumentOrdered(etaInvoice(int(st.range(0))), {}));
  const auto& m = etaMaterial();
  for (auto _ : st) benchmark::DoNotOptimize(SignETADocument(m, text));
  st.SetItemsProcessed(st.iterations());
}

// One build per pass serves both results: the signature is taken over the serialised text, the
// hash from the document itself.
void BM_ETAAll(benchmark::State& st) {
  auto in = etaInvoice(int(st.range(0)));
  const auto& m = etaMaterial();
  for (auto _ : st) {
    auto doc = BuildETADocumentOrdered(in, {});
    std::string text = SerializeETA(doc);
    benchmark::DoNotOptimize(HashETADocument(doc));
    benchmark::DoNotOptimize(SignETADocument(m, text));
  }
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

// Each Arg is the line count that st.range(0) returns, and gives a separate result, such as
// BM_Build/1 and BM_Build/50.
BENCHMARK(BM_Build)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hash)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignHashOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phase2QR)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_All)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ETABuildHash)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ETASign)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ETAAll)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
