// The interface of the SOAP web service, read by soapcpp2 at build time to
// generate the service's (de)serialisers, its dispatch and the WSDL file
// "SealWebService.wsdl". Not a C++ header: nothing includes it.
//
// One operation, SOAP 1.1, RPC style with SOAP encoding: the request element
// "ns1:WSMAIN" carries the string "WSXML", the response "ns1:WSMAINResponse"
// the string "WSMAINReturn".

//gsoap ns1 service name: SealWebService
//gsoap ns1 service namespace: urn:kelo:sealwebservice
//gsoap ns1 service location: http://localhost:8989/sealwebservice
//gsoap ns1 service style: rpc
//gsoap ns1 service encoding: encoded

int ns1__WSMAIN(std::string WSXML, std::string& WSMAINReturn);
