/*
 * Probes for Vulkan support on each call. D3D12CreateDevice checks its arguments and maps the
 * feature level to a Vulkan version. hasDeviceOfVersion then loads the loader library, makes a
 * throwaway instance and scans the physical devices. Nothing is cached, so every call pays for a
 * library load and an instance.
 */
#include "platform/d3d12/D3D12.h"

#define VK_NO_PROTOTYPES 1
#include <vulkan/vulkan.h>

#include <dlfcn.h>
#include <vector>

namespace auralumen
{

namespace
{
    /** The Vulkan version that a feature level needs, 0 for levels this probe refuses. */
    std::uint32_t requiredVulkanVersion (D3D_FEATURE_LEVEL level)
    {
        // For example 12_1 needs a device that reports Vulkan 1.2; levels below 11_0 and unknown
        // values give 0, which the caller turns into E_INVALIDARG.
        switch (level)
        {
            case D3D_FEATURE_LEVEL_11_0:
            case D3D_FEATURE_LEVEL_11_1:  return VK_API_VERSION_1_0;
            case D3D_FEATURE_LEVEL_12_0:  return VK_API_VERSION_1_1;
            case D3D_FEATURE_LEVEL_12_1:  return VK_API_VERSION_1_2;
            case D3D_FEATURE_LEVEL_12_2:  return VK_API_VERSION_1_3;
            case D3D_FEATURE_LEVEL_9_1:  case D3D_FEATURE_LEVEL_9_2:  case D3D_FEATURE_LEVEL_9_3:
            case D3D_FEATURE_LEVEL_10_0: case D3D_FEATURE_LEVEL_10_1:
            default:                      return 0;
        }
    }

    class VulkanLoader
    {
    public:
        // RTLD_LOCAL keeps the loader's symbols out of the global namespace; every other entry
        // point is found through vkGetInstanceProcAddr.
        VulkanLoader() : library (dlopen ("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL))
        {
            if (library != nullptr)
                getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr> (dlsym (library, "vkGetInstanceProcAddr"));
        }

        ~VulkanLoader()
        {
            if (library != nullptr)
                dlclose (library);
        }

        PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;

    private:
        void* library;

        VulkanLoader (const VulkanLoader&) = delete;
        VulkanLoader& operator= (const VulkanLoader&) = delete;
    };

    bool hasDeviceOfVersion (std::uint32_t version)
    {
        // The library is unloaded when this function returns, after the instance has been
        // destroyed below.
        VulkanLoader loader;

        if (loader.getInstanceProcAddr == nullptr)
            return false;

        auto createInstance = reinterpret_cast<PFN_vkCreateInstance> (loader.getInstanceProcAddr (nullptr, "vkCreateInstance"));

        if (createInstance == nullptr)
            return false;

        VkApplicationInfo application {};
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.pApplicationName = "Auralumen";
        // The instance asks only for 1.0; it is each device's own reported version that is
        // compared.
        application.apiVersion = VK_API_VERSION_1_0;

        VkInstanceCreateInfo createInfo {};
        createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        createInfo.pApplicationInfo = &application;

        VkInstance instance = VK_NULL_HANDLE;

        if (createInstance (&createInfo, nullptr, &instance) != VK_SUCCESS)
            return false;

        auto destroyInstance = reinterpret_cast<PFN_vkDestroyInstance> (loader.getInstanceProcAddr (instance, "vkDestroyInstance"));
        auto enumerateDevices = reinterpret_cast<PFN_vkEnumeratePhysicalDevices> (
            loader.getInstanceProcAddr (instance, "vkEnumeratePhysicalDevices"));
        auto getProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties> (
            loader.getInstanceProcAddr (instance, "vkGetPhysicalDeviceProperties"));

        bool found = false;

        if (enumerateDevices != nullptr && getProperties != nullptr)
        {
            std::uint32_t count = 0;

            if (enumerateDevices (instance, &count, nullptr) == VK_SUCCESS && count > 0)
            {
                std::vector<VkPhysicalDevice> devices (count);

                // VK_INCOMPLETE is positive, so it is accepted as well and the devices that were
                // returned are still scanned.
                if (enumerateDevices (instance, &count, devices.data()) >= VK_SUCCESS)
                {
                    for (std::uint32_t i = 0; i < count && ! found; ++i)
                    {
                        VkPhysicalDeviceProperties properties {};
                        getProperties (devices[i], &properties);
                        // The patch number is dropped before comparing: a device at 1.2.189
                        // becomes 1.2.0, which meets 1.2 but not 1.3.
                        found = VK_MAKE_API_VERSION (0, VK_API_VERSION_MAJOR (properties.apiVersion),
                                                     VK_API_VERSION_MINOR (properties.apiVersion), 0) >= version;
                    }
                }
            }
        }

        if (destroyInstance != nullptr)
            destroyInstance (instance, nullptr);

        return found;
    }
}

HRESULT D3D12CreateDevice (IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid, void** ppDevice)
{
    const auto version = requiredVulkanVersion (MinimumFeatureLevel);

    // The arguments are checked first, so a bad call never loads Vulkan.
    if (pAdapter != nullptr || version == 0)
        return E_INVALIDARG;

    if (riid != IID_ID3D12Device)
        return E_NOINTERFACE;

    if (! hasDeviceOfVersion (version))
        return DXGI_ERROR_UNSUPPORTED;

    // This is reached only after the probe succeeded, so E_NOTIMPL still tells the caller that the
    // level is supported.
    if (ppDevice != nullptr)
    {
        *ppDevice = nullptr;
        return E_NOTIMPL;
    }

    return S_FALSE;
}

} // namespace auralumen
