// SPDX-License-Identifier: GPL-2.0
/*
 * kdvb: a DVB adapter without hardware, for tests. Its demux is the kernel's
 * software demultiplexer with dmxdev on top, as every real card's driver has
 * it, so the adapter has demux0 and dvr0. The hardware frontend delivers
 * nothing; a stream written into dvr0 goes through the memory frontend to
 * the filters opened on demux0. The adapter's net0 makes network
 * interfaces that decapsulate MPE from the demux, as a card's has it.
 */
#include <linux/module.h>
#include <linux/workqueue.h>
#include <media/dmxdev.h>
#include <media/dvb_demux.h>
#include <media/dvb_net.h>
#include <media/dvbdev.h>

DVB_DEFINE_MOD_OPT_ADAPTER_NR(adapter_nr);

static struct dvb_adapter adapter;
static struct dvb_demux demux;
static struct dmxdev dmxdev;
static struct dmx_frontend hw_frontend;
static struct dmx_frontend mem_frontend;
static struct dvb_net net;

/*
 * A network interface restarts its section feed from a work item when it
 * is brought up or its receive mode changes. Writing anything to
 * /sys/module/kdvb/parameters/settle returns once that work is done, so
 * that a stream is played only into filters that stay.
 */
static int kdvb_settle(const char *value, const struct kernel_param *kp)
{
	flush_scheduled_work();
	return 0;
}

static const struct kernel_param_ops settle_ops = {
	.set = kdvb_settle,
};
module_param_cb(settle, &settle_ops, NULL, 0200);
MODULE_PARM_DESC(settle, "write to wait for the network interfaces' pending work");

/* No hardware to program: the software demux does all the filtering. */
static int kdvb_start_feed(struct dvb_demux_feed *feed)
{
	return 0;
}

static int kdvb_stop_feed(struct dvb_demux_feed *feed)
{
	return 0;
}

static int __init kdvb_init(void)
{
	int ret;

	ret = dvb_register_adapter(&adapter, "kdvb", THIS_MODULE, NULL, adapter_nr);
	if (ret < 0)
		return ret;

	demux.filternum = 256;
	demux.feednum = 256;
	demux.start_feed = kdvb_start_feed;
	demux.stop_feed = kdvb_stop_feed;
	demux.dmx.capabilities = DMX_TS_FILTERING | DMX_SECTION_FILTERING |
				 DMX_MEMORY_BASED_FILTERING;
	ret = dvb_dmx_init(&demux);
	if (ret < 0)
		goto unregister_adapter;

	dmxdev.filternum = 256;
	dmxdev.demux = &demux.dmx;
	dmxdev.capabilities = 0;
	ret = dvb_dmxdev_init(&dmxdev, &adapter);
	if (ret < 0)
		goto release_demux;

	ret = dvb_net_init(&adapter, &net, &demux.dmx);
	if (ret < 0)
		goto release_dmxdev;

	hw_frontend.source = DMX_FRONTEND_0;
	ret = demux.dmx.add_frontend(&demux.dmx, &hw_frontend);
	if (ret < 0)
		goto release_net;
	mem_frontend.source = DMX_MEMORY_FE;
	ret = demux.dmx.add_frontend(&demux.dmx, &mem_frontend);
	if (ret < 0)
		goto remove_hw;
	ret = demux.dmx.connect_frontend(&demux.dmx, &hw_frontend);
	if (ret < 0)
		goto remove_mem;
	return 0;

remove_mem:
	demux.dmx.remove_frontend(&demux.dmx, &mem_frontend);
remove_hw:
	demux.dmx.remove_frontend(&demux.dmx, &hw_frontend);
release_net:
	dvb_net_release(&net);
release_dmxdev:
	dvb_dmxdev_release(&dmxdev);
release_demux:
	dvb_dmx_release(&demux);
unregister_adapter:
	dvb_unregister_adapter(&adapter);
	return ret;
}

static void __exit kdvb_exit(void)
{
	dvb_net_release(&net);
	demux.dmx.close(&demux.dmx);
	demux.dmx.remove_frontend(&demux.dmx, &mem_frontend);
	demux.dmx.remove_frontend(&demux.dmx, &hw_frontend);
	dvb_dmxdev_release(&dmxdev);
	dvb_dmx_release(&demux);
	dvb_unregister_adapter(&adapter);
}

module_init(kdvb_init);
module_exit(kdvb_exit);

MODULE_DESCRIPTION("DVB adapter of the kernel's software demux, fed through dvr0");
MODULE_LICENSE("GPL");
