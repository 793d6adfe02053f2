#include "velmora/py/pybind.hpp"
#include "velmora/py/classes.hpp"
#include "velmora/py/imports.hpp"

#include <cstring>
#include <new>

namespace vpy {

ClassBuilder::ClassBuilder(py::module_ module, std::string name, std::string doc)
    : module_(std::move(module)), name_(std::move(name)), bases_(py::make_tuple(builtins().attr("object"))),
      metaclass_(builtins().attr("type")) {
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = name_;
    if (!doc.empty()) ns_["__doc__"] = doc;
}

ClassBuilder& ClassBuilder::bases(py::tuple bases) {
    bases_ = std::move(bases);
    return *this;
}

ClassBuilder& ClassBuilder::metaclass(py::object meta) {
    metaclass_ = std::move(meta);
    return *this;
}

py::object ClassBuilder::function(const std::string& name, std::vector<Param> params, Impl impl,
                                  const std::string& doc, bool is_method) {
    return make_function(module_, name, name_ + "." + name, std::move(params), std::move(impl), doc, is_method);
}

ClassBuilder& ClassBuilder::method(const std::string& name, std::vector<Param> params, Impl impl,
                                   const std::string& doc) {
    if (name == "__init__" && !params.empty())
        init_signature_ = Signature(name, std::vector<Param>(params.begin() + 1, params.end())).text();
    ns_[name.c_str()] = function(name, std::move(params), std::move(impl), doc, true);
    return *this;
}

ClassBuilder& ClassBuilder::staticmethod(const std::string& name, std::vector<Param> params, Impl impl,
                                         const std::string& doc) {
    ns_[name.c_str()] = builtins().attr("staticmethod")(function(name, std::move(params), std::move(impl), doc, false));
    return *this;
}

ClassBuilder& ClassBuilder::classmethod(const std::string& name, std::vector<Param> params, Impl impl,
                                        const std::string& doc) {
    ns_[name.c_str()] = builtins().attr("classmethod")(function(name, std::move(params), std::move(impl), doc, false));
    return *this;
}

ClassBuilder& ClassBuilder::property(const std::string& name, std::function<py::object(py::handle)> getter,
                                     const std::string& doc) {
    py::object fget = function(name, {arg("self")},
                               [getter = std::move(getter)](const Args& a) { return getter(a["self"]); }, doc, true);
    ns_[name.c_str()] = builtins().attr("property")(fget, py::none(), py::none(), doc.empty() ? py::object(py::none()) : py::object(py::str(doc)));
    return *this;
}

ClassBuilder& ClassBuilder::attr(const std::string& name, py::object value) {
    ns_[name.c_str()] = std::move(value);
    return *this;
}

py::object ClassBuilder::finish() {
    py::object cls = metaclass_(name_, bases_, ns_);
    if (!init_signature_.empty() && PyType_Check(cls.ptr())) {
        // inspect.signature(cls) falls back to the class's __text_signature__, which the
        // interpreter reads from the type's internal doc ("Name(sig)\n--\n\n..."). Only the
        // internal doc carries the header; __doc__ in the namespace stays as written.
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        std::string internal = name_ + init_signature_ + "\n--\n\n";
        if (type->tp_doc) internal += type->tp_doc;
        char* copy = static_cast<char*>(PyObject_Malloc(internal.size() + 1));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, internal.c_str(), internal.size() + 1);
        PyObject_Free(const_cast<char*>(type->tp_doc));
        type->tp_doc = copy;
    }
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace vpy
